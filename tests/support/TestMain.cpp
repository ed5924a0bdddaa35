#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The parameter tree and the editor need JUCE's message manager, as in a host.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
