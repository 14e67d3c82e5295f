#pragma once

// The embedded design with some element names changed, so the editor finds other elements than usual: for
// tests of how the editor copes with a design that lacks or renames what it looks for.

#include "figma/FigmaRenderer.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexillo::test
{
inline FigmaRenderer::ResourceSource designRenaming (std::vector<std::pair<std::string, std::string>> renames)
{
    const auto original = FigmaRenderer::resourceByFileName ("figma-elements.json");
    auto layout = std::make_shared<std::string> (original.data, (size_t) original.size);
    for (const auto& [from, to] : renames)
        for (auto at = layout->find (from); at != std::string::npos; at = layout->find (from, at + to.size()))
            layout->replace (at, from.size(), to);

    return [layout] (const juce::String& name) {
        if (name == "figma-elements.json")
            return EmbeddedResource { layout->data(), (int) layout->size() };
        return FigmaRenderer::resourceByFileName (name);
    };
}
} // namespace vexillo::test
