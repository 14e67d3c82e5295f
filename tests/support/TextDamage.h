#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

// Damages text in `edits` random places: a byte changed to one of pool, a byte dropped, or one of pool
// inserted; with cuts, now and then the text is cut short at the place instead. The draws from r come in a
// fixed order, so a seeded test sees the same damage on every run.
inline void damageInPlaces (std::string& text, juce::Random& r, const char* pool, int edits, bool cuts = false)
{
    const auto poolSize = (int) std::strlen (pool);
    while (--edits >= 0)
    {
        const auto at = (size_t) r.nextInt ((int) text.size());
        const char c = pool[r.nextInt (poolSize)];
        switch (r.nextInt (cuts ? 4 : 3))
        {
            case 0: text[at] = c; break;
            case 1: text.erase (at, 1); break;
            case 2: text.insert (at, 1, c); break;
            default: text.resize (at); break;
        }
    }
}
