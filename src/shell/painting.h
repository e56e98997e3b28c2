// How the window's engine paints, chosen once per process before the window exists.
//
// WebKitGTK paints with the GPU through GL. A machine with no GPU of its own (a virtual machine,
// a remote desktop, a virtual display) gets GL from Mesa's software rasterizer instead, and there
// painting a streamed answer's frame took 30-50 ms, and half the machine's processors; the engine's
// own CPU painting draws the same frame in about 17.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell {

// Whether GL on this machine can only be Mesa's software rasterizer: no GPU render node in
// `dri_dir`, or Mesa told so by LIBGL_ALWAYS_SOFTWARE (`always_software`, when set).
bool software_gl_only(const std::filesystem::path& dri_dir,
                      std::optional<std::string_view> always_software);

// On such a machine, has the engine paint with the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, for
// the web processes the window starts), unless the person chose otherwise in the environment.
// Changes the environment: call before any thread starts.
void choose_painting();

}  // namespace shell
