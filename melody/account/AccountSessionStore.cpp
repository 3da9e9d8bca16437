#include "melody/account/AccountSessionStore.h"

#include "melody/account/CredentialProbeClient.h"
#include "melody/account/detail/AccountJson.h"
#include "melody/account/detail/AccountServiceHttpDetail.h"
#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "melody/common/ControlCharacters.h"
#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/InterProcessFileLock.h"
#include "melody/common/JsonInputGuard.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tavo::melody
{
namespace
{
struct AccountSessionItems
{
    std::mutex mutex;
    juce::String ownService;
    juce::String siblingService;
};

AccountSessionItems& accountSessionItemsForTesting()
{
    static AccountSessionItems items;
    return items;
}

// Takes the process-wide mutex within `wait`, looking at `stop` at least
// every 20 ms; false when the time is up or a stop was requested.
bool lockProcessMutex (std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds wait, const std::stop_token& stop)
{
    if (! stop.stop_possible())
        return lock.try_lock_for (wait);

    constexpr std::chrono::milliseconds slice { 20 };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        if (stop.stop_requested())
            return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        if (lock.try_lock_for (std::min<std::chrono::steady_clock::duration> (left, slice)))
            return true;
    }
}

// Both halves of the write lock: the process-wide mutex (waited for at most
// 5 s), then the lock shared by the user's processes (waited for without a
// limit). Released in the opposite order. Users go on only when `held`. A
// stop request ends either wait at once, and the lock is not held then.
class AccountSessionWriteLock
{
public:
    // Waits at most 5 s for the process-wide mutex, then without limit for
    // the lock of the user's processes.
    explicit AccountSessionWriteLock (const std::stop_token& stop)
        : mutexLock (detail::accountRefreshProcessMutex(), std::defer_lock),
          processLock (detail::accountRefreshLockFolder(), detail::accountRefreshLockName)
    {
        if (! lockProcessMutex (mutexLock, detail::accountRefreshMutexWait, stop))
            return;
        if (stop.stop_possible())
            processLock.acquireWithoutLimit ([&stop] { return stop.stop_requested(); });
        else
            processLock.acquireWithoutLimit();
    }

    // Waits at most `wait` for each half of the lock.
    AccountSessionWriteLock (std::chrono::milliseconds wait, const std::stop_token& stop)
        : mutexLock (detail::accountRefreshProcessMutex(), std::defer_lock),
          processLock (detail::accountRefreshLockFolder(), detail::accountRefreshLockName)
    {
        if (lockProcessMutex (mutexLock, wait, stop))
            processLock.acquire (wait, [&stop] { return stop.stop_requested(); });
    }

    AccountSessionWriteLock (const AccountSessionWriteLock&) = delete;
    AccountSessionWriteLock& operator= (const AccountSessionWriteLock&) = delete;

    bool held() const noexcept { return processLock.isHeld(); }

private:
    // Declared in this order, so the lock of the user's processes is released
    // before the process-wide mutex.
    std::unique_lock<std::timed_mutex> mutexLock;
    InterProcessFileLock processLock;
};

// Deletes the own item (a missing item counts as deleted); the caller holds
// the write lock.
bool deleteOwnItem()
{
    return deleteMacKeychainGenericPasswordBounded (detail::ownAccountSessionItemService().trim(),
                                                    juce::String (detail::accountSessionItemAccount).trim(),
                                                    credentialProbeTimeoutMs);
}

bool hasNotExpired (const TavoAccountSession& session, std::int64_t nowMs)
{
    return session.tokenExpiresAt <= 0 || nowMs < session.tokenExpiresAt;
}

juce::var refreshBody (const TavoAccountSession& working, const juce::String& rotationId)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("refreshToken", working.refreshToken);
    object->setProperty ("rotationId", rotationId);
    return juce::var (object);
}

// A renewal answer is taken only whole: activated, a token that has not
// expired and could be sent (no control character), and a new refresh token.
bool isAcceptableRenewal (const TavoAccountSession& refreshed, std::int64_t nowMs)
{
    return refreshed.valid && refreshed.activated && refreshed.token.trim().isNotEmpty()
           && ! holdsControlCharacter (refreshed.token) && hasNotExpired (refreshed, nowMs) && refreshed.refreshToken.isNotEmpty();
}

// Renews the own session `own` (loaded from the own item, its check failed,
// it has a refresh token). Everything from the re-read to storing the result
// runs under the write lock. Gives the candidate session, if any; only a
// verified one is used by the caller.
std::optional<TavoAccountSession> renewOwnSession (const TavoAccountSession& own, std::int64_t nowMs,
                                                   const std::stop_token& stop,
                                                   const MelodyAccountTransport& transport)
{
    const AccountSessionWriteLock lock (stop);

    if (! lock.held())
        return std::nullopt;

    // Another process may have renewed or removed the session meanwhile.
    auto working = loadMelodyOwnedAccountSession (stop);

    if (! working.valid || working.refreshToken.trim().isEmpty())
        return std::nullopt;

    const bool renewedElsewhere = working.refreshToken != own.refreshToken && working.activated;
    const bool renewedTokenUsable = working.token.trim().isNotEmpty() && hasNotExpired (working, nowMs);

    if (renewedElsewhere && renewedTokenUsable)
    {
        auto confirmed = verifyMelodyAccountSession (working, transport, {}, stop);
        return confirmed.verified ? confirmed : working;
    }

    const auto rotationId = detail::rotationIdFor (working.refreshOperationId);
    working.refreshOperationId = rotationId;

    // The rotation id is stored before the request leaves, so a renewal cut
    // short anywhere after this point is retried with the same id.
    if (! detail::persistMelodyOwnedAccountSessionUnlocked (working))
        return own;

    if (stop.stop_requested())
        return working;

    const auto answer = detail::send (detail::accountServicePost (detail::accountRefreshPath, detail::accountJsonHeaders,
                                                   refreshBody (working, rotationId), stop),
                                      transport);

    if (answer.failed || ! detail::isSuccessStatus (answer.status))
        return working;

    const auto defaultSource = working.source.isNotEmpty() ? working.source : juce::String (ownAccountSessionSource);
    auto refreshed = detail::sessionFromPayload (parseGuardedJson (answer.text), defaultSource);

    if (! isAcceptableRenewal (refreshed, nowMs))
        return working;

    if (refreshed.email.isEmpty())
        refreshed.email = working.email;
    if (refreshed.deviceCode.isEmpty())
        refreshed.deviceCode = working.deviceCode;
    refreshed.refreshOperationId = {};

    if (! detail::persistMelodyOwnedAccountSessionUnlocked (refreshed))
        return working;

    return refreshed;
}

TavoAccountSession loadSiblingAccountSession (const std::stop_token& stop)
{
    if (isTavoSynthKeychainDisabled())
        return parseTavoAccountSessionJson ({});

    return parseTavoAccountSessionJson (loadMacKeychainGenericPasswordBounded (
        detail::siblingAccountSessionItemService(), detail::accountSessionItemAccount, credentialProbeTimeoutMs, stop));
}
} // namespace

namespace detail
{
std::timed_mutex& accountRefreshProcessMutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

juce::File accountRefreshLockFolder()
{
    return defaultInterProcessLockFolder();
}

juce::String ownAccountSessionItemService()
{
    auto& items = accountSessionItemsForTesting();
    const std::lock_guard lock (items.mutex);
    return items.ownService.isNotEmpty() ? items.ownService : juce::String (ownAccountSessionService);
}

juce::String siblingAccountSessionItemService()
{
    auto& items = accountSessionItemsForTesting();
    const std::lock_guard lock (items.mutex);
    return items.siblingService.isNotEmpty() ? items.siblingService : juce::String (siblingAccountSessionService);
}

void setAccountSessionItemsForTesting (const juce::String& ownService, const juce::String& siblingService)
{
    auto& items = accountSessionItemsForTesting();
    const std::lock_guard lock (items.mutex);
    items.ownService = ownService.trim();
    items.siblingService = siblingService.trim();
}

TavoAccountSession ownAccountSessionFromText (const juce::String& text)
{
    const auto parsed = parseGuardedJson (text);
    auto session = accountSessionFromJson (parsed);

    if (session.valid && accountJsonText (parsed["source"]).trim().isEmpty())
        session.source = ownAccountSessionSource;

    return session;
}

juce::String rotationIdFor (const juce::String& stored)
{
    const auto trimmed = stored.trim();
    const juce::Uuid parsed (trimmed);

    if (! parsed.isNull() && parsed.toDashedString().equalsIgnoreCase (trimmed))
        return trimmed;

    return juce::Uuid().toDashedString();
}

bool persistMelodyOwnedAccountSessionUnlocked (const TavoAccountSession& session)
{
    const auto service = ownAccountSessionItemService().trim();
    const auto account = juce::String (accountSessionItemAccount).trim();
    const auto text = storedTavoAccountSessionJson (session).trim();

    if (service.isEmpty() || account.isEmpty() || text.isEmpty())
        return false;

    return saveMacKeychainGenericPasswordBounded (service, account, text, credentialProbeTimeoutMs);
}
} // namespace detail

TavoAccountSession loadMelodyOwnedAccountSession (std::stop_token stop)
{
    return detail::ownAccountSessionFromText (loadMacKeychainGenericPasswordBounded (
        detail::ownAccountSessionItemService(), detail::accountSessionItemAccount, credentialProbeTimeoutMs,
        std::move (stop)));
}

TavoAccountSession verifyMelodyAccountSession (const TavoAccountSession& session,
                                               const MelodyAccountTransport& transport,
                                               const juce::String& originOverride,
                                               std::stop_token stop)
{
    const auto token = session.token.trim();
    const auto headers = detail::accountBearerHeaders (token);

    if (! session.valid || session.deviceCode.trim().isEmpty() || token.isEmpty() || ! headers)
        return {};

    auto* body = new juce::DynamicObject();
    body->setProperty ("code", session.deviceCode);

    auto request = detail::accountServicePost (detail::accountCheckPath, *headers, juce::var (body), std::move (stop));
    request.url = detail::trimOrigin (originOverride) + detail::accountCheckPath;

    const auto answer = detail::send (request, transport);

    if (answer.failed || ! detail::isSuccessStatus (answer.status))
        return {};

    const auto payload = parseGuardedJson (answer.text);

    if (! isJsonObject (payload) || ! static_cast<bool> (payload["activated"]))
        return {};

    auto confirmed = detail::sessionFromPayload (payload, session.source);
    confirmed.valid = true;
    confirmed.activated = true;
    confirmed.token = session.token;
    confirmed.refreshToken = session.refreshToken;
    confirmed.deviceCode = session.deviceCode;
    if (confirmed.email.isEmpty())
        confirmed.email = session.email;
    if (confirmed.source.isEmpty())
        confirmed.source = session.source;
    confirmed.verified = true;
    return confirmed;
}

bool persistMelodyOwnedAccountSession (const TavoAccountSession& session)
{
    const AccountSessionWriteLock lock { std::stop_token() };
    return lock.held() && detail::persistMelodyOwnedAccountSessionUnlocked (session);
}

bool persistMelodyOwnedAccountSession (const TavoAccountSession& session, std::chrono::milliseconds lockWait,
                                       std::stop_token stop)
{
    const AccountSessionWriteLock lock (lockWait, stop);
    return lock.held() && detail::persistMelodyOwnedAccountSessionUnlocked (session);
}

bool deleteMelodyOwnedAccountSession()
{
    const AccountSessionWriteLock lock { std::stop_token() };
    return lock.held() && deleteOwnItem();
}

bool deleteMelodyOwnedAccountSession (std::chrono::milliseconds lockWait)
{
    const AccountSessionWriteLock lock (lockWait, std::stop_token());
    return lock.held() && deleteOwnItem();
}

TavoAccountSession loadUsableTavoAccountSession (std::int64_t nowMs,
                                                std::stop_token stop,
                                                const MelodyAccountTransport& transport)
{
    auto own = loadMelodyOwnedAccountSession (stop);

    if (auto confirmed = verifyMelodyAccountSession (own, transport, {}, stop); confirmed.verified)
        own = std::move (confirmed);
    else if (own.valid && own.refreshToken.trim().isNotEmpty())
    {
        // Whatever the own item holds is renewed under the lock and stored,
        // whatever source it names: a renewal that is not stored would lose
        // the rotated refresh token.
        if (auto candidate = renewOwnSession (own, nowMs, stop, transport); candidate && candidate->isUsableForGateway (nowMs))
            own = std::move (*candidate);
    }

    if (own.isUsableForGateway (nowMs))
        return own;

    // The sibling product's login is checked, never renewed or stored.
    auto sibling = loadSiblingAccountSession (stop);

    if (auto confirmed = verifyMelodyAccountSession (sibling, transport, {}, stop); confirmed.verified)
        sibling = std::move (confirmed);

    if (sibling.isUsableForGateway (nowMs))
        return sibling;

    return own.valid ? own : sibling;
}

bool isTavoSynthKeychainDisabled()
{
    return environmentSwitchIsOn (detail::tavoSynthKeychainSwitch);
}
} // namespace tavo::melody
