/*
 * Feeds a render's blocks through a BlockStage whose callback passes them to the loudness meter,
 * or to the plot recorder when there is a picture, which is built on that same meter.
 */
#include "StreamMeter.h"

StreamMeter::StreamMeter (int channels, double sampleRate, int largestBlock, LoudnessMeter::Figures figures,
                          std::optional<Picture> picture)
    : meter (channels, sampleRate, figures),
      stage (channels, largestBlock, [this] (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb) {
          if (recorder)
              recorder->add (block, start, n, limitingDb);
          else
              meter.add (block, start, n);
      })
{
    if (picture)
        recorder.emplace (picture->plot, picture->stream, meter, picture->frames, sampleRate);
}

void StreamMeter::add (const juce::AudioBuffer<float>& block, int start, int n, float limitingDb)
{
    stage.add (block, start, n, limitingDb);
}

LoudnessMeasurement StreamMeter::finish()
{
    // The stage delivers its last blocks before the recorder finishes and the figures are read;
    // `finished` keeps a second call from finishing the recorder again.
    stage.finish();
    if (recorder && ! finished)
        recorder->finish();
    finished = true;
    return meter.measurement();
}
