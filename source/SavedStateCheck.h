#pragma once

// Whether a saved state is safe to give the framework's XML decoder. A host may hand back a state that is cut
// off, corrupt or made up; such a state is ignored as a whole and the plug-in keeps what it has.
class SavedStateCheck
{
public:
    // True for a block in the framework's binary XML format whose text is complete, well-formed UTF-8 and free of
    // what the framework's reader would read past or never finish.
    static bool isReadable (const void* data, int sizeInBytes);
};
