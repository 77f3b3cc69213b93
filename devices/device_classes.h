// The device class ladder per medium and bus. Only the eight leaves are ever
// created; the intermediate classes add nothing of their own.
#pragma once

#include "devices/efuse_devices.h"
#include "devices/flash_devices.h"
#include "devices/serial_flash_devices.h"
