#pragma once

#include "app/Backend/BackendTestSupport.h"
#include "fakes/backend/FakeBackendClient.h"
#include "app/Backend/HttpDatas.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"
#include "platform/ui/AlertPresenter.h"

#include <memory>

// The engine's tests talk to a fake backend through a client of their own.
using EngineBackend = qm::FakeBackendClient;
