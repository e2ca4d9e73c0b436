#pragma once
// The installer's window: GTK 3, or (test builds) a script that presses its button.
namespace kestro {
namespace detection {

// Shows the window until it is closed; each press of "Instalar cadeias" runs installChains on a worker
// thread. Answers the program's exit code (1 when no window can be shown).
int runGtkInstallerWindow();

#ifdef ORVALIS_TEST_BACKEND
// The scripted window, used when ORVALIS_DIALOG_SCRIPT is set.
int runScriptedInstallerWindow();
#endif

} // namespace detection
} // namespace kestro
