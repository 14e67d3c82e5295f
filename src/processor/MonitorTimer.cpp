#include "processor/PluginProcessor.h"

// Message thread, every 16 ms: moves what the audio thread wrote into the monitor ring into the history,
// which the editor's monitor reads on this same thread.
void PluginProcessor::timerCallback()
{
    monitorHistory.drain (monitorRing, effectiveSampleRate(), ui.samplePosition.load());
}
