#include "programversion.h"

#include "sourcerevision.h"

#include <cstdio>

std::string programVersion()
{
    const std::string revision = RF4CE_SOURCE_REVISION;
    if (revision.empty())
        return RF4CE_PROJECT_VERSION;
    return std::string(RF4CE_PROJECT_VERSION) + " (" + revision + ")";
}

std::string versionLine(const std::string &program)
{
    return program + ' ' + programVersion();
}

int printVersionLine(const std::string &program)
{
    const std::string line = versionLine(program) + '\n';
    const bool written = std::fputs(line.c_str(), stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}
