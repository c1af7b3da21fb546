// The table of zulcam's commands.
#include "commands.h"

namespace zulcam {

namespace {

constexpr CommandEntry kCommands[] = {
    {"list", "List every camera with its names, paths, manufacturer and the listings it appears in",
     true, &makeListCommand},
    {"monitor", "Print cameras as they arrive and leave, until Ctrl-C (hot-plug)", true,
     &makeMonitorCommand},
    {"info", "Show a camera's identity, its controls and its native formats as tables", true,
     &makeInfoCommand},
    {"get", "Read controls of a camera (all when none is named)", true, &makeGetCommand},
    {"set", "Set controls of a camera (each write is manual mode)", false, &makeSetCommand},
    {"capture", "Capture frames through the media framework and write them as image files", true,
     &makeCaptureCommand},
    {"preview", "Show a camera's frames in a window, with its type and rate (Esc or q closes)",
     false, &makePreviewCommand},
    {"dump",
     "Run the library's camera information dump (the built-in camera, \"Integrated Camera\") "
     "and show its lines",
     false, &makeDumpCommand},
    {"properties",
     "Show the camera driver's property pages in the terminal (arrow keys choose and change a "
     "control, q closes)",
     false, &makePropertiesCommand},
    {"vendor", "Drive the camera vendor's library (CamDll.dll) through the webcam wrapper", false,
     &makeVendorCommand},
};

}  // namespace

std::span<const CommandEntry> allCommands() { return kCommands; }

}  // namespace zulcam
