// The tests' stand-in for measuring the decimating filter's transforms away from the process's
// planner: it measures nothing (the filter then measures them as it is built, as after a child
// process that could not be made), unless a test holds it. A measuring begun while held stays in
// progress, watching its stop, until the test releases it.
#pragma once

namespace sim_frame_transform_measuring {

void Hold();
void Release();
// Waits until a measuring is in progress while held; false after timeoutMs of real time.
bool WaitForMeasuringInProgress(int timeoutMs);
// Measurings begun and ended by their stop (keepWaiting returned false) since the process started.
int Begun();
int Stopped();

}  // namespace sim_frame_transform_measuring
