#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Text is drawn with the framework's default typeface, which JUCE picks from the fonts it finds. The tests
// point it at a folder holding DejaVu Sans alone, so an extra font on the machine cannot change a picture.
int main (int argc, char** argv)
{
    setenv ("JUCE_FONT_PATH", KORVI_TEST_FONT_DIR, 1);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
