#include "plugin/PluginProcessor.h"

// Message thread, every 16 ms: moves what the audio thread wrote into the monitor ring into the history,
// which the editor's monitor reads on this same thread, and tops up the spare clip storage that takes and
// the undo history use on the audio thread.
void PluginProcessor::timerCallback()
{
    engine.drainMonitor();
    serviceClipStorage();
}

void Engine::drainMonitor()
{
    monitorHistory.drain (monitorRing, effectiveSampleRate(), ui.samplePosition.load());
}
