#ifndef ADPCMTABLES_H
#define ADPCMTABLES_H

#include <cstdint>

// The published ADPCM tables, unchanged. Both decoders index them only with values they have clamped first.

constexpr int ImaStepTableSize = 89;
constexpr int ImaMaxStepIndex = ImaStepTableSize - 1;
constexpr int MsCoefficientPairCount = 7;

// IMA ADPCM step index adjustment per 4-bit code (IMA Digital Audio Focus and Technical Working Groups,
// "Recommended Practices for Enhancing Digital Audio Compatibility in Multimedia Systems", 1992).
extern const int8_t imaIndexTable[16];

// IMA ADPCM quantiser step sizes, 7 to 32767 (same source).
extern const int16_t imaStepTable[ImaStepTableSize];

// Microsoft ADPCM delta adaptation factors per 4-bit code, in 1/256 (Microsoft Multimedia Standards Update,
// "New Multimedia Data Types and Data Techniques", 1994).
extern const int16_t msAdaptationTable[16];

// Microsoft ADPCM predictor coefficient pairs, in 1/256, selected by the block header (same source).
extern const int16_t msCoefficient1[MsCoefficientPairCount];
extern const int16_t msCoefficient2[MsCoefficientPairCount];

#endif // ADPCMTABLES_H
