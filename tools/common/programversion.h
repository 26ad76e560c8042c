#ifndef PROGRAMVERSION_H
#define PROGRAMVERSION_H

#include <string>

// The version of the programs beside the tool: the project's version, followed by the source revision it
// was built from when it was built from a git checkout, e.g. "0.1.0 (9d04c8a)" or "0.1.0 (9d04c8a-dirty)"
// for a checkout with changes; "0.1.0" alone when built from anything else.
std::string programVersion();

// What --version prints, one line without its line end: "rf4ce-capture 0.1.0 (9d04c8a)".
std::string versionLine(const std::string &program);

// Prints versionLine(program) on standard output. Returns the exit code for it: 0, or 1 when the line
// could not be written (standard output closed).
int printVersionLine(const std::string &program);

#endif // PROGRAMVERSION_H
