#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// An analogue moving-needle meter: cream faceplate, an arc of ticks with labels, an italic "dB" legend and a
// dark needle reddening towards its tip. It clamps and smooths the readings it is fed and repaints only when
// the needle would move visibly.
class NeedleMeter : public juce::Component
{
public:
    enum MeterType : int
    {
        Level = 0, // -48 to 0 dB: input and output level
        GainReduction = 1, // -12 to 0 dB: limiting
    };

    struct ScaleMark
    {
        float positionDb;
        const char* label; // major marks only
        bool major;
    };

    explicit NeedleMeter (MeterType type);
    ~NeedleMeter() override = default;

    // One reading in dB, from the editor's timer.
    void setLevelDb (float levelDb);
    void paint (juce::Graphics& g) override;

    MeterType getMeterType() const { return meterType; }
    float getDisplayedLevelDb() const { return displayedLevelDb; }
    float getSmoothedLevelDb() const { return smoothedLevelDb; }

    // Where things lie on a face: shared by the scale and the needle.
    static juce::Point<float> pivotOf (juce::Rectangle<float> face);
    static float radiusOf (juce::Rectangle<float> face);
    static float angleOf (float position);
    static juce::Point<float> pointAt (juce::Point<float> pivot, float distance, float angle);
    juce::Rectangle<float> faceArea() const;

private:
    float span() const;
    float floorDb() const;
    const std::array<ScaleMark, 9>& scale() const;

    void drawFaceplate (juce::Graphics& g, juce::Rectangle<float> area);
    void drawScaleMarks (juce::Graphics& g, juce::Point<float> pivot, float radius);
    void drawDbLabel (juce::Graphics& g, juce::Point<float> pivot);
    void drawNeedle (juce::Graphics& g, juce::Rectangle<float> area, float position);

    MeterType meterType;
    float displayedLevelDb = -48.0f;
    float smoothedLevelDb = -48.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeedleMeter)
};
