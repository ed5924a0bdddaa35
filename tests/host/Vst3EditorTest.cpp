// The plug-in's window, opened by a host on a real X display (Xvfb in the test suite) while audio runs on
// another thread, closed and opened again.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <thread>

using namespace korvi::test;

namespace
{
// Two copies of JUCE (the host's and the plug-in's) set and restore X error handlers as their windows come
// and go; Xlib's own handler would end the process on the first harmless error, so the host keeps its own.
int tolerateXErrors (Display*, XErrorEvent*) { return 0; }

// What the screen shows of an area of a window, as 32-bit pixels.
std::vector<unsigned long> grab (Display* display, Window window, juce::Rectangle<int> area)
{
    XSync (display, False);
    std::vector<unsigned long> pixels;
    if (XImage* image = XGetImage (display, window, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                   (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
    }
    return pixels;
}

int differingPixels (const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    int count = 0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        count += a[i] != b[i];
    return count;
}

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }
} // namespace

TEST (Vst3Editor, OpensAndClosesWhileAudioRunsAndItsMetersMove)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display (the test suite runs this under xvfb-run)";
    XSetErrorHandler (tolerateXErrors);

    auto plugin = loadBundle();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    instance.setRateAndBufferSizeDetails (48000.0, 512);
    instance.prepareToPlay (48000.0, 512);

    std::atomic<float> level { 0.0f };
    std::atomic<bool> running { true };
    std::thread audioThread ([&] {
        auto material = noise (2, 512, 1.0f, 5);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, material, c, 0, 512);
            block.applyGain (level.load());
            instance.processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    const juce::Rectangle<int> inputMeter { 30, 92, 160, 100 };
    for (int opening = 0; opening < 3; ++opening)
    {
        SCOPED_TRACE (opening);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 680);
        EXPECT_EQ (editor->getHeight(), 410);
        editor->addToDesktop (0);
        editor->setVisible (true);
        XSetErrorHandler (tolerateXErrors);
        const auto window = (Window) editor->getPeer()->getNativeHandle();

        level = 0.0f;
        pump (700);
        const auto quiet = grab (display, window, inputMeter);
        level = 1.0f;
        pump (700);
        const auto loud = grab (display, window, inputMeter);
        ASSERT_EQ (quiet.size(), (size_t) inputMeter.getWidth() * (size_t) inputMeter.getHeight());
        EXPECT_GT (differingPixels (quiet, loud), 100) << "the INPUT needle should have moved";

        editor.reset();
        pump (100);
    }

    running = false;
    audioThread.join();
    instance.releaseResources();
    XCloseDisplay (display);
}
