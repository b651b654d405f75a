#pragma once

// The window: 640 x 480 pixels at 32 bits per pixel.
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCREEN_BPP = 32;

// How many sprites fly across the window.
constexpr int POCET_TVARU = 100;
