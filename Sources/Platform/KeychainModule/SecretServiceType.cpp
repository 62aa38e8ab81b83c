#include "Platform/KeychainModule/SecretServiceType.h"

#include <libsecret/secret.h>

namespace korvani::platform {

namespace {

struct KorvaniSecretService {
  SecretService parent;
};

struct KorvaniSecretServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(KorvaniSecretService, korvani_secret_service, SECRET_TYPE_SERVICE)

constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";

// One prompt's wait. The first of its ends (the prompt's Completed signal, the service
// leaving the bus, a Prompt call that failed, the caller's cancellation) completes the task;
// each runs in the task's own main context, so no two race.
//
// The caller's cancellation is watched with a handler, not a cancellable source: GLib 2.74
// keeps a cancellable source alive for good when it goes while the cancellable's "cancelled"
// signal is still being sent on another thread (the quit cancelling every keychain call).
struct PromptWait {
  GDBusConnection* connection = nullptr;
  guint signal = 0;
  guint watch = 0;
  // The caller's, and the handler watching it (0: none).
  GCancellable* cancellable = nullptr;
  gulong cancelledHandler = 0;
  // The Prompt call's own: cancelling it sends nothing to the service.
  GCancellable* call = nullptr;
  GVariantType* returnType = nullptr;
  bool done = false;

  ~PromptWait() {
    if (cancellable) g_object_unref(cancellable);
    if (call) g_object_unref(call);
    if (connection) g_object_unref(connection);
    if (returnType) g_variant_type_free(returnType);
  }
};

void freeWait(gpointer data) { delete static_cast<PromptWait*>(data); }

PromptWait* waitOf(GTask* task) { return static_cast<PromptWait*>(g_task_get_task_data(task)); }

// Ends the wait with `value` (taken) or `error` (taken), once.
void finish(GTask* task, GVariant* value, GError* error) {
  PromptWait* wait = waitOf(task);
  if (wait->done) {
    if (value) g_variant_unref(value);
    if (error) g_error_free(error);
    return;
  }
  wait->done = true;
  if (wait->signal) g_dbus_connection_signal_unsubscribe(wait->connection, wait->signal);
  wait->signal = 0;
  if (wait->watch) g_bus_unwatch_name(wait->watch);
  wait->watch = 0;
  // Waits, when the cancellation is being sent on another thread right now, until its
  // handler has posted the stop (which then finds the wait done).
  if (wait->cancelledHandler) g_cancellable_disconnect(wait->cancellable, wait->cancelledHandler);
  wait->cancelledHandler = 0;
  g_cancellable_cancel(wait->call);
  if (error) {
    g_task_return_error(task, error);
  } else {
    g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  }
}

void onCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  GTask* task = G_TASK(data);
  PromptWait* wait = waitOf(task);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
    finish(task, nullptr,
           g_error_new_literal(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "The keyring's prompt ended in an unknown form."));
    return;
  }
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  if (wait->returnType && !g_variant_is_of_type(result, wait->returnType)) {
    g_variant_unref(result);
    // A dismissed prompt may end without the kind of result its question asks for.
    finish(task, nullptr,
           g_error_new_literal(SECRET_ERROR, SECRET_ERROR_PROTOCOL,
                               dismissed ? "Its prompt was dismissed." : "The keyring's prompt ended in an unknown form."));
    return;
  }
  // Dismissed or not, the result says what was done, as libsecret reads it.
  finish(task, result, nullptr);
}

void onVanished(GDBusConnection*, const gchar*, gpointer data) {
  finish(G_TASK(data), nullptr,
         g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED,
                             "The keyring left the session while its prompt was open."));
}

void onPrompted(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  if (GVariant* answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error)) g_variant_unref(answer);
  // Shown: now the prompt's Completed signal is awaited.
  if (error) finish(task, nullptr, error);
  g_object_unref(task);
}

gboolean stopWaiting(gpointer data) {
  // Only stops waiting: the prompt is never dismissed.
  finish(G_TASK(data), nullptr, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The operation was cancelled."));
  return G_SOURCE_REMOVE;
}

// On the thread that cancels: hands the stop to the wait's own main context.
void onCancelled(GCancellable*, gpointer data) {
  GTask* task = G_TASK(data);
  GSource* stop = g_idle_source_new();
  g_source_set_callback(stop, stopWaiting, g_object_ref(task), g_object_unref);
  g_source_attach(stop, g_task_get_context(task));
  g_source_unref(stop);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
  GTask* task = g_task_new(self, cancellable, callback, userData);
  g_task_set_check_cancellable(task, FALSE);
  auto* wait = new PromptWait();
  g_task_set_task_data(task, wait, freeWait);
  GDBusProxy* proxy = G_DBUS_PROXY(prompt);
  wait->connection = static_cast<GDBusConnection*>(g_object_ref(g_dbus_proxy_get_connection(proxy)));
  wait->call = g_cancellable_new();
  if (returnType) wait->returnType = g_variant_type_copy(returnType);

  if (cancellable && g_cancellable_is_cancelled(cancellable)) {
    finish(task, nullptr, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The operation was cancelled."));
    g_object_unref(task);
    return;
  }
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  if (!owner) {
    finish(task, nullptr,
           g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, "The keyring left the session before its prompt."));
    g_object_unref(task);
    return;
  }
  wait->signal = g_dbus_connection_signal_subscribe(wait->connection, owner, promptInterface, "Completed",
                                                    g_dbus_proxy_get_object_path(proxy), nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, onCompleted, g_object_ref(task),
                                                    g_object_unref);
  wait->watch = g_bus_watch_name_on_connection(wait->connection, owner, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                               onVanished, g_object_ref(task), g_object_unref);
  g_free(owner);
  if (cancellable) {
    wait->cancellable = static_cast<GCancellable*>(g_object_ref(cancellable));
    // Cancelled meanwhile: the handler runs at once, here, and posts the stop.
    wait->cancelledHandler =
        g_cancellable_connect(cancellable, G_CALLBACK(onCancelled), g_object_ref(task), g_object_unref);
  }
  g_dbus_proxy_call(proxy, "Prompt", g_variant_new("(s)", ""), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, wait->call,
                    onPrompted, g_object_ref(task));
  g_object_unref(task);
}

GVariant* promptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

struct SyncWait {
  GMainLoop* loop = nullptr;
  GAsyncResult* result = nullptr;
};

void onSyncDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* sync = static_cast<SyncWait*>(data);
  sync->result = G_ASYNC_RESULT(g_object_ref(result));
  g_main_loop_quit(sync->loop);
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SyncWait sync;
  sync.loop = g_main_loop_new(context, FALSE);
  promptAsync(self, prompt, returnType, cancellable, onSyncDone, &sync);
  g_main_loop_run(sync.loop);
  GVariant* value = promptFinish(self, sync.result, error);
  g_object_unref(sync.result);
  g_main_loop_unref(sync.loop);
  // What the wait left behind (its Prompt call's cancellation) is freed here.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return value;
}

void korvani_secret_service_init(KorvaniSecretService*) {}

void korvani_secret_service_class_init(KorvaniSecretServiceClass* klass) {
  SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_sync = promptSync;
  service->prompt_async = promptAsync;
  service->prompt_finish = promptFinish;
}

}  // namespace

GType secretServiceType() { return korvani_secret_service_get_type(); }

}  // namespace korvani::platform
