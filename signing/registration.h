#pragma once
// When the signing layer's handler classes enter and leave the registry
// (pdf/security/security_registry.h).
//
// Two modules own them: the handler module (password and public-key classes) and the
// PAdES module. Each registers its classes at start-up and removes them at its end; in a
// program that links this unit both starts run before main, handler module first, and
// both ends run after main in the reverse order, so the registry then holds password,
// public key, PAdES. Programs that do not link it register the classes they need with
// the Register*SecurityHandler calls of each handler.
//
// The first signer engine puts PAdES first: a /SubFilter that both the PAdES and the
// public-key class serve (adbe.pkcs7.detached, adbe.pkcs7.sha1, the public-key
// encryption formats) then resolves to PAdES, since a lookup takes the first class that
// answers.

#include <cstdint>

namespace tessolde {

// Module start-up: registers the module's classes, once until its end.
void InitializeSecurityHandlerModule();
void InitializePAdESModule();
// Module end: unregisters the module's classes (password then public key; PAdES), if its
// start-up ran.
void FinalizeSecurityHandlerModule();
void FinalizePAdESModule();

// Called by every signer engine's constructor. The first call of the process removes the
// three classes (a class already gone is no error) and registers them again as PAdES,
// password, public key; later calls change nothing. Safe against concurrent callers: the
// whole sequence runs once, under one process-wide lock. A registration error propagates
// and leaves the sequence to the next caller.
void EnsureSigningHandlersRegistered();
// True once that sequence has completed in this process.
bool SigningHandlersRegistered();
// How often the sequence has started in this process: 1 after any number of engines,
// more only after failed attempts.
int32_t SigningHandlersRegistrationRuns();

}  // namespace tessolde
