// The kernel entry's configuration and the service of a CPU's inbox.
#pragma once

struct kcpu;

// Every kernel entry takes the full path: there are faults to inject or
// entries to count.
void take_full_path_always();
// Carries out the requests in this CPU's inbox.
void serve_requests(kcpu *c);
