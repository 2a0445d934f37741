#include "gui/WinMainHooks.h"

namespace UKernel {
namespace Win32GUI {

CProgramHooks ProgramHooks() { return ServerHooks(); }

}  // namespace Win32GUI
}  // namespace UKernel
