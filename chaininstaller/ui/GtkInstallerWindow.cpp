// The installer's GTK 3 window: the button, the read-only status text, the progress bar and the version.
// A press runs installChains on a worker thread, which posts each (progress, status) pair to the main
// loop; the button stays disabled until the run has ended.
// GTK's own texts (the status's copy menu) come in the session's language on the main thread only; the
// process's locale stays "C", so the run, on the worker thread, never meets a translated system text.
#include "chaininstaller/Installer.h"
#include "chaininstaller/InstallerTexts.h"
#include "chaininstaller/ui/InstallerBackend.h"
#include "host/base/SessionMessages.h"
#include "host/base/TextConversion.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace kestro {
namespace detection {
namespace {

// Past this many lines the status scrolls inside the window, which so stays on the screen.
constexpr int kStatusLines = 10;
// The window's width and the margin around its content, in pixels.
constexpr int kWindowWidth = 488;
constexpr int kMargin = 20;

struct WindowState {
    GtkWidget* window = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* statusScroller = nullptr;
    int statusLinesHeight = 0;   // pixels of kStatusLines lines of the status's font
    GtkWidget* progress = nullptr;
    bool open = true;        // false once the window is gone; later updates are dropped
    std::thread worker;
};

struct Update {
    WindowState* state;
    int progress;
    std::string status;
    bool finished;
};

// The status area takes the height of its wrapped text up to kStatusLines lines; a longer text scrolls.
// The scroll bar is there only then: even hidden, it would make the area of a short status taller.
void fitStatus(WindowState& state)
{
    GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(state.statusScroller);
    const int width = gtk_widget_get_allocated_width(gtk_bin_get_child(GTK_BIN(scroller)));
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height_for_width(state.status, width, &minimum, &natural);
    const bool scrolls = natural > state.statusLinesHeight;
    gtk_scrolled_window_set_policy(scroller, GTK_POLICY_NEVER, scrolls ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_min_content_height(scroller, std::min(natural, state.statusLinesHeight));
}

// The status's own minimum width: as many average characters (as GTK counts them for a label) as the
// window's content width holds. Without it the label's narrowest width is one character, and each time
// the scrolled window asks for its height without a width GTK lays the text out one character per line,
// which takes seconds for a long failure text.
void setStatusWidth(GtkWidget* label)
{
    PangoContext* context = gtk_widget_get_pango_context(label);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, pango_context_get_font_description(context),
                                                          pango_context_get_language(context));
    const int perCharacter = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                      pango_font_metrics_get_approximate_digit_width(metrics));
    pango_font_metrics_unref(metrics);
    if (perCharacter > 0)
        gtk_label_set_width_chars(GTK_LABEL(label), (kWindowWidth - 2 * kMargin) * PANGO_SCALE / perCharacter);
}

// The height of kStatusLines lines of the label's font.
int linesHeight(GtkWidget* label)
{
    std::string lines = "X";
    for (int i = 1; i < kStatusLines; ++i)
        lines += "\nX";
    PangoLayout* layout = gtk_widget_create_pango_layout(label, lines.c_str());
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return height;
}

gboolean applyUpdate(gpointer data)
{
    std::unique_ptr<Update> update(static_cast<Update*>(data));
    WindowState& state = *update->state;
    if (update->finished) {
        if (state.worker.joinable())
            state.worker.join();
        if (state.open)
            gtk_widget_set_sensitive(state.button, TRUE);
    } else if (state.open) {
        gtk_label_set_text(GTK_LABEL(state.status), update->status.c_str());
        fitStatus(state);
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state.progress), update->progress / 100.0);
    }
    return G_SOURCE_REMOVE;
}

void post(WindowState* state, int progress, std::string status, bool finished)
{
    // The main loop's callback takes the update over.
    g_idle_add(applyUpdate, std::make_unique<Update>(Update{state, progress, std::move(status), finished}).release());
}

class PostingView : public InstallerView {
public:
    explicit PostingView(WindowState* state) : state(state) {}
    void show(int progress, const std::wstring& status) override
    {
        post(state, progress, OrvalisLibrary::wideStringConverter.to_bytes(status), false);
    }

private:
    WindowState* state;
};

void onInstallClicked(GtkButton*, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (state->worker.joinable())
        return;
    gtk_widget_set_sensitive(state->button, FALSE);
    state->worker = std::thread([state] {
        PostingView view(state);
        InstallerContext context{view};
        installChains(context);
        post(state, 0, std::string(), true);
    });
}

void onDestroy(GtkWidget*, gpointer data)
{
    static_cast<WindowState*>(data)->open = false;
    gtk_main_quit();
}

void whiteBackground()
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void build(WindowState& state)
{
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(state.window), texts::windowTitle);
    gtk_window_set_resizable(GTK_WINDOW(state.window), FALSE);
    gtk_window_set_position(GTK_WINDOW(state.window), GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(state.window, kWindowWidth, -1);
    whiteBackground();

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(box), kMargin);
    gtk_container_add(GTK_CONTAINER(state.window), box);

    state.button = gtk_button_new_with_label(texts::installButton);
    gtk_widget_set_halign(state.button, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(state.button, 140, -1);
    gtk_widget_set_can_default(state.button, TRUE);
    gtk_box_pack_start(GTK_BOX(box), state.button, FALSE, FALSE, 0);

    // The status: read-only, wrapped over as many lines as it needs (the window, sized by its content,
    // grows with it up to kStatusLines lines; a longer text scrolls inside), selectable and copyable.
    state.status = gtk_label_new(nullptr);
    GtkLabel* status = GTK_LABEL(state.status);
    gtk_label_set_line_wrap(status, TRUE);
    gtk_label_set_line_wrap_mode(status, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(status, 1);   // the box's width decides where lines break (setStatusWidth)
    gtk_label_set_xalign(status, 0.0f);
    gtk_label_set_yalign(status, 0.0f);
    gtk_label_set_selectable(status, TRUE);
    state.statusScroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(state.statusScroller), state.status);
    gtk_box_pack_start(GTK_BOX(box), state.statusScroller, FALSE, FALSE, 0);
    setStatusWidth(state.status);
    state.statusLinesHeight = linesHeight(state.status);
    fitStatus(state);

    state.progress = gtk_progress_bar_new();
    gtk_widget_set_size_request(state.progress, -1, 16);
    gtk_box_pack_start(GTK_BOX(box), state.progress, FALSE, FALSE, 0);

    GtkWidget* version = gtk_label_new(texts::version);
    gtk_widget_set_halign(version, GTK_ALIGN_END);
    gtk_box_pack_start(GTK_BOX(box), version, FALSE, FALSE, 0);

    g_signal_connect(state.button, "clicked", G_CALLBACK(onInstallClicked), &state);
    g_signal_connect(state.window, "destroy", G_CALLBACK(onDestroy), &state);
    gtk_widget_grab_default(state.button);
}

} // namespace

int runGtkInstallerWindow()
{
    OrvalisLibrary::SessionMessages messages;   // this thread runs GTK to the end
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "KestroCha: no display; the installer window cannot be shown.\n");
        return 1;
    }
    WindowState state;
    build(state);
    gtk_widget_show_all(state.window);
    gtk_main();
    // A run still going finishes first; its updates are then dropped.
    if (state.worker.joinable())
        state.worker.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return 0;
}

} // namespace detection
} // namespace kestro
