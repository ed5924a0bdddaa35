#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvi::test
{
// Paints a component and its children into an image with the software renderer, as the screen would show it.
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

inline float brightness (juce::Colour colour) { return colour.getPerceivedBrightness(); }

// The darkest pixel in a small square around a point.
inline float darkestAround (const juce::Image& image, juce::Point<float> centre, int halfSize)
{
    float darkest = 1.0f;
    for (int y = (int) centre.y - halfSize; y <= (int) centre.y + halfSize; ++y)
        for (int x = (int) centre.x - halfSize; x <= (int) centre.x + halfSize; ++x)
            darkest = std::min (darkest, brightness (image.getPixelAt (x, y)));
    return darkest;
}
} // namespace korvi::test
