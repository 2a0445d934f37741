/*
 * Composes the program with ComposeServer's default directory services, overriding none of them.
 */
#include "app/ProgramComposition.h"
#include "gui/ProgramEntry.h"

void ComposeProgram() { UProgram::ComposeServer(); }
