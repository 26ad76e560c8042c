#ifndef QUIETDEBUGOUTPUT_H
#define QUIETDEBUGOUTPUT_H

// Every trace line the protocol worker makes also goes to the debug output; in tests that stream thousands
// of packets they would bury the test's own report. Installs a message handler that drops the debug lines
// starting with "PACKET -- " and passes everything else on to the handler that was installed before.
void dropTraceLinesFromDebugOutput();

#endif // QUIETDEBUGOUTPUT_H
