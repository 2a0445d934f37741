#pragma once

// What the entry point needs of the program it is linked into: the
// program's composition fills the kernel's hooks before the kernel starts.
// Each program defines it ("Quor Server.exe" in app/, the end-to-end test
// programs their own extension of it).
void ComposeProgram();
