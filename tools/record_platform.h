// What the recorder does differently on each platform: one file per
// platform, chosen by the build.
#pragma once

namespace recorder {

// Whether this build can write PNG pictures.
bool hasPngOutput();

// Before recording: a closed pipe is a write error to report, not a silent
// death, and an interrupted run leaves no temporary file behind.
void prepareProcess();

}  // namespace recorder
