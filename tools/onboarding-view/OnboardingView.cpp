// TavoMelodyOnboardingView: the onboarding page's web engine, run by the
// plug-in's editor as a process of its own and embedded into the editor
// through XEmbed. Keeping WebKitGTK out of the host means a slow or stuck
// engine can always be killed, and the host never runs GTK's main loop.
//
// It talks with the editor in lines of text ("\n" ends a line; URLs never
// hold blanks or control characters):
//
//   standard output                  standard input
//   window <X window id>             load <url>
//   ask <id> <url>                   allow <id>
//   loaded <url>                     deny <id>
//
// "window" comes once, when the view is ready to embed. "ask" holds every
// navigation until the editor allows or denies it. "loaded" follows every
// load that has ended (also one that failed). The end of standard input, or
// any failure to write standard output, ends the program; standard error is
// not read.

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr std::size_t maxLineBytes = 65536;
constexpr std::size_t maxPendingDecisions = 64;

struct View
{
    WebKitWebView* web = nullptr;
    std::map<std::uint64_t, WebKitPolicyDecision*> pending;
    std::uint64_t nextDecision = 1;
    std::string input;
    bool ending = false;
};

void endProgram (View& view)
{
    if (view.ending)
        return;
    view.ending = true;
    gtk_main_quit();
}

bool writeAll (std::string_view bytes)
{
    while (! bytes.empty())
    {
        const ssize_t written = write (STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix (std::size_t (written));
    }
    return true;
}

void report (View& view, std::string line)
{
    line += '\n';
    if (! writeAll (line))
        endProgram (view);
}

// A URL goes into a line only when it cannot break one.
bool fitsOnALine (const char* url)
{
    if (url == nullptr || *url == '\0')
        return false;
    const std::size_t length = std::strlen (url);
    if (length > maxLineBytes - 64)
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto c = static_cast<unsigned char> (url[i]);
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

void settle (View& view, std::string_view idText, bool allow)
{
    std::uint64_t id = 0;
    for (const char c : idText)
    {
        if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10)
            return;
        id = id * 10 + std::uint64_t (c - '0');
    }
    const auto found = view.pending.find (id);
    if (found == view.pending.end())
        return;
    WebKitPolicyDecision* decision = found->second;
    view.pending.erase (found);
    if (allow)
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);
    g_object_unref (decision);
}

void handleCommand (View& view, std::string_view line)
{
    const auto blank = line.find (' ');
    if (blank == std::string_view::npos)
        return;
    const std::string_view verb = line.substr (0, blank);
    const std::string_view argument = line.substr (blank + 1);
    if (verb == "load")
        webkit_web_view_load_uri (view.web, std::string (argument).c_str());
    else if (verb == "allow")
        settle (view, argument, true);
    else if (verb == "deny")
        settle (view, argument, false);
}

gboolean onInput (gint fd, GIOCondition, gpointer data)
{
    auto& view = *static_cast<View*> (data);
    char buffer[4096];
    const ssize_t count = read (fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return G_SOURCE_CONTINUE;
    if (count <= 0)
    {
        endProgram (view);   // the editor is gone
        return G_SOURCE_REMOVE;
    }
    view.input.append (buffer, std::size_t (count));
    for (auto end = view.input.find ('\n'); end != std::string::npos; end = view.input.find ('\n'))
    {
        const std::string line = view.input.substr (0, end);
        view.input.erase (0, end + 1);
        handleCommand (view, line);
    }
    if (view.input.size() > maxLineBytes)
    {
        endProgram (view);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& view = *static_cast<View*> (data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;   // the engine's own handling of what a navigation returned
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || view.pending.size() >= maxPendingDecisions)
    {
        webkit_policy_decision_ignore (decision);   // no new windows
        return TRUE;
    }
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* url = webkit_uri_request_get_uri (webkit_navigation_action_get_request (navigation));
    if (! fitsOnALine (url))
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    const std::uint64_t id = view.nextDecision++;
    view.pending.emplace (id, WEBKIT_POLICY_DECISION (g_object_ref (decision)));
    report (view, "ask " + std::to_string (id) + " " + url);
    return TRUE;
}

void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const char* url = webkit_web_view_get_uri (web);
    report (*static_cast<View*> (data), std::string ("loaded ") + (fitsOnALine (url) ? url : "about:blank"));
}

void onPlugDestroyed (GtkWidget*, gpointer data)
{
    endProgram (*static_cast<View*> (data));
}

WebKitWebView* makeWebView (View& view)
{
    // Nothing the page does is kept: no cookies, caches or storage on disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new_with_settings ("enable-javascript", FALSE,
                                                                  "enable-developer-extras", FALSE,
                                                                  "enable-page-cache", FALSE,
                                                                  nullptr);
    auto* web = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref (settings);
    g_object_unref (context);
    g_signal_connect (web, "decide-policy", G_CALLBACK (onDecidePolicy), &view);
    g_signal_connect (web, "load-changed", G_CALLBACK (onLoadChanged), &view);
    return web;
}
} // namespace

int main (int argc, char** argv)
{
    // A write to an editor that is gone fails instead of ending the program
    // half-way through; the program then ends by itself.
    std::signal (SIGPIPE, SIG_IGN);
    // Embedding is an X11 feature; the editor's window is an X11 window too.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
        return 3;

    const int flags = fcntl (STDIN_FILENO, F_GETFL);
    if (flags < 0 || fcntl (STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0)
        return 4;

    View view;
    GtkWidget* plug = gtk_plug_new (0);
    view.web = makeWebView (view);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view.web));
    g_signal_connect (plug, "destroy", G_CALLBACK (onPlugDestroyed), &view);
    gtk_widget_show_all (plug);
    g_unix_fd_add (STDIN_FILENO, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &view);

    report (view, "window " + std::to_string (gtk_plug_get_id (GTK_PLUG (plug))));
    if (! view.ending)
        gtk_main();

    for (auto& [id, decision] : view.pending)
    {
        webkit_policy_decision_ignore (decision);
        g_object_unref (decision);
    }
    // Leaving without tearing the engine down: nothing of it outlives the process.
    std::_Exit (0);
}
