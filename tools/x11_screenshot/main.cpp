// x11_screenshot <out.png>: the whole screen of $DISPLAY as a PNG.
// x11_screenshot --pixel X Y: prints the colour at X,Y as "rrggbb" (tests poll for a rendered window).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Exits with 2 for bad usage or a pixel outside the screen, and 1 when the display, the capture or
// the save fails.
int main(int argc, char** argv)
{
    bool pixel = argc == 4 && std::string_view(argv[1]) == "--pixel";
    if (argc != 2 && !pixel) {
        std::fputs("usage: x11_screenshot <out.png> | --pixel X Y\n", stderr);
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
    if (pixel) {
        int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
        // This check must precede the pointer arithmetic below, which has no bounds of its own.
        // Text that isn't a number reads as 0.
        if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(image) || y >= gdk_pixbuf_get_height(image))
            return 2;
        // Rows may be padded, so the rowstride is used instead of width times channels: with a
        // rowstride of 12 and 3 channels, pixel 2,1 starts at byte 18.
        const guchar* at = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                           x * gdk_pixbuf_get_n_channels(image);
        std::printf("%02x%02x%02x\n", at[0], at[1], at[2]);
        g_object_unref(image);
        return 0;
    }
    GError* error = nullptr;
    if (!gdk_pixbuf_save(image, argv[1], "png", &error, nullptr)) {
        std::fprintf(stderr, "x11_screenshot: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_object_unref(image);
    return 0;
}
