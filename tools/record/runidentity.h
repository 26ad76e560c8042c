#ifndef RUNIDENTITY_H
#define RUNIDENTITY_H

#include <QString>

// Who and what is tested in a run: the unit, the station and the operator, as the command line gives them
// (empty when not), and the version of the program that tests. One value from the command line to every
// event, view, file name and the unit's record.
struct RunIdentity
{
    QString unit;
    QString station;
    QString operatorName;
    QString version;
};

#endif // RUNIDENTITY_H
