// The kernel info page, built before main.
#pragma once

#include "kernel_abi.h"

struct machine_settings;

// Maps and fills the page; null, with the line that says why, when the
// version and features do not fit or the page cannot be mapped.
kernel_info_page *build_kip(const machine_settings &s, const char **error);
