#ifndef FILESTAMP_H
#define FILESTAMP_H

// The file name's stamp, fileTimeStamp(), lives with the other forms of an instant.
#include "common/timestamps.h"

#endif // FILESTAMP_H
