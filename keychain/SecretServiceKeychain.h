#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Generic-password items of the desktop keychain (the freedesktop.org Secret
// Service, reached through libsecret), keyed by a service and an account.
// Items carry the attributes "service" and "account", so
// `secret-tool lookup service S account A` finds what is stored here and an
// item stored by `secret-tool store ... service S account A` is read here.
//
// Every operation opens its own connection to the service and never asks the
// user anything: a locked collection, a missing default collection or a
// service that is not running is an error status, never a dialog. Secrets are
// opaque bytes (NUL included); nothing is trimmed, appended or re-encoded.
//
// Every operation gives up after its time limit: a service that takes the
// calls but does not answer them (a hung keyring daemon) would otherwise hold
// each call for GLib's D-Bus default of 25 s. An operation cut short is
// statusNotAvailable and has changed nothing or only part of what it names.
namespace tavo::keychain
{
using Status = std::int32_t;

inline constexpr Status statusSuccess = 0;
inline constexpr Status statusItemNotFound = -25300;
inline constexpr Status statusInteractionNotAllowed = -25308;
inline constexpr Status statusNoDefaultKeychain = -25307;
inline constexpr Status statusNotAvailable = -25291;
inline constexpr Status statusServiceError = -2070;

// The longest one operation may take, from opening the connection to its last call.
using TimeLimit = std::chrono::milliseconds;
inline constexpr TimeLimit defaultTimeLimit { 5000 };

// One item's address. Both strings must be valid UTF-8 (the Secret Service
// speaks D-Bus, whose strings are UTF-8).
struct GenericPasswordQuery
{
    std::string service;
    std::string account;

    // Nothing when either argument is missing or not valid UTF-8.
    static std::optional<GenericPasswordQuery> fromArguments (const char* service, const char* account);
};

// Makes sure no operation of this process can ever prompt the user: a
// request of the service to show a prompt (an unlock or a collection to
// create) is answered with statusInteractionNotAllowed. Success unless the
// prompt-refusing connection type cannot be set up.
Status disableUserInteraction();

// The secret of the matching item (the most recently modified one when
// several match). statusItemNotFound when nothing matches;
// statusInteractionNotAllowed when only locked items match.
Status copyGenericPassword (const GenericPasswordQuery& query, std::string& secret, TimeLimit timeLimit = defaultTimeLimit);

// Replaces the secret of every matching item, keeping their other
// attributes. statusItemNotFound when nothing matches; nothing changes when a
// matching item is locked (statusInteractionNotAllowed).
Status updateGenericPassword (const GenericPasswordQuery& query, std::string_view secret,
                              TimeLimit timeLimit = defaultTimeLimit);

// Creates a new item in the default collection.
Status addGenericPassword (const GenericPasswordQuery& query, std::string_view secret, TimeLimit timeLimit = defaultTimeLimit);

// Deletes every matching item. statusItemNotFound when nothing matches;
// nothing is deleted when a matching item is locked.
Status deleteGenericPassword (const GenericPasswordQuery& query, TimeLimit timeLimit = defaultTimeLimit);

// For a command-line program whose standard error must stay silent: GLib's
// and libsecret's warnings are dropped for the rest of the process. Call
// before any other operation; a plug-in inside a host never calls it.
void discardLibraryDiagnostics();
} // namespace tavo::keychain
