#pragma once

// The program's composition: the one place that knows every subsystem and
// plugs them into the kernel's hooks, in the order the server starts them.
namespace UProgram {

// Adds the server's own hooks; once, before UKernel::Main. A program that
// extends the server adds its own hooks after these.
void ComposeServer();

}  // namespace UProgram
