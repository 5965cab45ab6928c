#pragma once

// Quitting stops every render under way, on any thread, for good: renderers
// check this between nodes and the highlighter between pieces of code, and
// return what they have.
namespace RenderStop {
void stopAll();
bool stopping();
}  // namespace RenderStop
