#pragma once

// EBU R 128 figures of a whole file, by libebur128. Silence gives -infinity for the loudness and peaks.
struct LoudnessMeasurement
{
    double integratedLufs = 0.0;
    double loudnessRangeLu = 0.0;
    double samplePeakDbfs = 0.0;
    double truePeakDbtp = 0.0;
};
