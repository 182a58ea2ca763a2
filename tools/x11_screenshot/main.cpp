// x11_screenshot <out.png>: the whole screen of $DISPLAY as a PNG.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: x11_screenshot <out.png>\n", stderr);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("x11_screenshot: no display\n", stderr);
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!image)
        return 1;
    GError* error = nullptr;
    if (!gdk_pixbuf_save(image, argv[1], "png", &error, nullptr)) {
        std::fprintf(stderr, "x11_screenshot: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_object_unref(image);
    return 0;
}
