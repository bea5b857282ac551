/* Values of the integer arguments of the configuration functions. Plain C99, for the public
 * header. */
#ifndef VZ_SETTINGS_ENUMS_H
#define VZ_SETTINGS_ENUMS_H

/* vzConfigAcquisition: what the two traces of a sweep hold. */
typedef enum vzDetector {
    vzDetectorMinMax = 0, /* minimum and maximum */
    vzDetectorAverage = 1 /* both traces are the average */
} vzDetector;

/* vzConfigAcquisition: units of the returned traces. The two alternates behave as their plain
 * forms. */
typedef enum vzScale {
    vzScaleLog = 0,        /* dBm */
    vzScaleLinear = 1,     /* millivolts */
    vzScaleLogAlt = 2,     /* as vzScaleLog */
    vzScaleLinearAlt = 3   /* as vzScaleLinear */
} vzScale;

/* vzConfigRBWShape: window of the resolution filter. */
typedef enum vzRbwShape {
    vzRbwShapeLowpassDesign = 1,
    vzRbwShapeConfinedGaussian = 2
} vzRbwShape;

/* vzConfigProcUnits: how successive FFTs of one point are combined. */
typedef enum vzProcUnits {
    vzProcUnitsAverageDb = 0,      /* each FFT converted to dB, then averaged */
    vzProcUnitsAverageVoltage = 1, /* magnitudes averaged */
    vzProcUnitsAveragePower = 2,   /* powers averaged */
    vzProcUnitsSingleFft = 3       /* one FFT, no averaging or hold */
} vzProcUnits;

/* vzConfigAudio: demodulation. */
typedef enum vzAudioType {
    vzAudioTypeAM = 0,
    vzAudioTypeFM = 1,
    vzAudioTypeUSB = 2,
    vzAudioTypeLSB = 3,
    vzAudioTypeCW = 4
} vzAudioType;

#endif /* VZ_SETTINGS_ENUMS_H */
