#pragma once

#include "RenderOptions.h"

#include <string>
#include <vector>

// One input of a batch and where its output goes, or why it cannot be rendered.
struct RenderJob
{
    std::string input;
    std::string output;
    bool flac = false;
    bool inFolder = false; // the output folder may still have to be made
    std::string error;
};

struct BatchPlan
{
    std::vector<RenderJob> jobs;
    std::string refusal; // why the whole batch may not run; empty when it may
};

// Works out every input's output before anything is written. The batch is refused when an output is one of the
// inputs (by the file itself, through any link or path), or when two inputs would be written to the same output;
// --force overrides neither.
BatchPlan planBatch (const RenderOptions& options);

// Where the built-in demo programme goes, or why it cannot.
RenderJob planDemo (const RenderOptions& options);
