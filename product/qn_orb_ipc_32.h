// Placeholder until the IPC library's own declarations land: only the start-up
// initialiser of qn_orb_ipc_32.dll (__stdcall, no arguments), called through
// CallDelayLoadInitializer.
#pragma once

extern "C" void __stdcall QnIPC_DelayLoadInitialize();
