#ifndef FILESTAMP_H
#define FILESTAMP_H

#include <QDateTime>
#include <QString>

// "MMM-dd_hh-mm-ss" in local time (Mar-07_14-05-09): names recordings and trace logs.
inline QString fileTimeStamp(const QDateTime &dateTime)
{
    return dateTime.toString(QString::fromLatin1("MMM-dd_hh-mm-ss"));
}

#endif // FILESTAMP_H
