// Set-up and release of the IC profile together with the device object.
#pragma once

// Releases what exists, loads and parses the profile, creates the device.
void InitProfile();
// Releases the device and the profile, records the profile name in the
// settings and empties notification slots 1 and 2.
void ReleaseProfile();
