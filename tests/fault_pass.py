#!/usr/bin/env python3
"""Puts small faults into src/, one at a time, and runs every test on each: a fault that no
test notices is a gap in the tests (or a change nobody could ever see).

    python3 tests/fault_pass.py [--build DIR] [--only NAME] [--jobs N] [--list | --check]

Works on a copy of the checkout (the build folder's tree/), so the real sources are never
touched; after `bash tools/test.sh` has installed what the tests need. Prints one line per
fault: "caught" with the tests that failed (or "build" when the fault does not compile),
or "MISSED". Exits 1 if any fault was missed, 2 if a fault no longer applies to the sources.
A full pass takes about half a minute a fault.

--check builds and runs nothing: it applies every fault, with its follow-ups, to a clean
temporary copy of src/ and names each that no longer applies (its text not there, or there
more than once), so a change to src/ cannot quietly retire a fault. It takes a second;
tools/lint.sh runs it. Exits 1 if any fault does not apply.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@dataclass
class Fault:
    name: str
    file: str  # under src/, or a path from the top with a folder in it (linux/checks.cpp)
    old: str   # must occur exactly once
    new: str


FAULTS = [
    # main.cpp, window.cpp and the start-up halves of images.cpp and fps_caption.cpp: start-up
    Fault("srand_after_init_tvary", "main.cpp",
          "    srand(static_cast<unsigned>(time(nullptr)));  // NOLINT(cert-msc32-c,cert-msc51-cpp)\n    init_tvary();",
          "    init_tvary();\n    srand(static_cast<unsigned>(time(nullptr)));  // NOLINT(cert-msc32-c,cert-msc51-cpp)"),
    Fault("srand_constant", "main.cpp", "srand(static_cast<unsigned>(time(nullptr)));", "srand(1);"),
    Fault("init_tvary_after_sdl_init", "main.cpp",
          "    init_tvary();\n", ""),  # and placed again below, see FOLLOW_UPS
    Fault("init_failure_status_0", "main.cpp", "    if (!start_sdl()) {\n        return 1;",
          "    if (!start_sdl()) {\n        return 0;"),
    Fault("init_everything", "window.cpp", "SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE",
          "SDL_INIT_EVERYTHING | SDL_INIT_NOPARACHUTE"),
    Fault("parachute", "window.cpp", "SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE",
          "SDL_INIT_VIDEO | SDL_INIT_TIMER"),
    Fault("no_driver_check", "main.cpp", "    if (shows_no_window()) {", "    if (false && shows_no_window()) {"),
    Fault("no_window_without_shutdown", "main.cpp", "    if (shows_no_window()) {\n        return shut_down(1);",
          "    if (shows_no_window()) {\n        return 1;"),
    Fault("video_mode_before_driver_check", "main.cpp",
          "    if (shows_no_window()) {\n        return shut_down(1);\n    }\n    screen = open_window();\n",
          "    screen = open_window();\n    if (shows_no_window()) {\n        return shut_down(1);\n    }\n"),
    Fault("quit_signals_not_handled", "main.cpp", "    quit_on_signals();\n", ""),
    Fault("quit_signals_left_blocked", "window.cpp", "    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);\n", ""),
    Fault("quit_signal_waits_for_the_loop", "window.cpp", "if (!loop_running.load() || quit_signalled.load()) {",
          "if (quit_signalled.load()) {"),
    Fault("quit_signal_ignored_by_the_loop", "main.cpp", "quit = read_events(event) || quit_signal_arrived();",
          "quit = read_events(event);"),
    Fault("quit_signal_in_the_loop_kills", "main.cpp", "    quit_signals_end_the_loop(true);\n", ""),
    Fault("offscreen_driver_allowed", "window.cpp", '{"offscreen", "caca", "aalib"}', '{"caca", "aalib"}'),
    Fault("text_mode_driver_allowed", "window.cpp", '{"offscreen", "caca", "aalib"}', '{"offscreen", "aalib"}'),
    Fault("video_mode_16_bpp", "window.cpp", "SCREEN_HEIGHT, SCREEN_BPP, 0);", "SCREEN_HEIGHT, 16, 0);"),
    Fault("video_mode_hw_double_buffer", "window.cpp", "SCREEN_HEIGHT, SCREEN_BPP, 0);",
          "SCREEN_HEIGHT, SCREEN_BPP, SDL_HWSURFACE | SDL_DOUBLEBUF);"),
    Fault("video_mode_failure_status_0", "main.cpp",
          "    if (screen == nullptr) {\n        return shut_down(1);", "    if (screen == nullptr) {\n        return shut_down(0);"),
    Fault("video_mode_failure_ignored", "main.cpp", "    if (screen == nullptr) {", "    if (false) {"),
    Fault("sprite_failure_status_0", "main.cpp",
          "    if (message == nullptr) {\n        return shut_down(1);", "    if (message == nullptr) {\n        return shut_down(0);"),
    Fault("background_failure_no_shutdown", "main.cpp",
          "    if (background == nullptr) {\n        return shut_down(1);", "    if (background == nullptr) {\n        return 1;"),
    Fault("colour_key_without_rle", "images.cpp", "SDL_SRCCOLORKEY | SDL_RLEACCEL", "SDL_SRCCOLORKEY"),
    Fault("colour_key_wrong_colour", "images.cpp", "KEY_RED, KEY_GREEN, KEY_BLUE)", "KEY_RED, KEY_GREEN, KEY_BLUE - 1)"),
    Fault("sprite_not_keyed", "images.cpp", "        key_sprite(sprite);\n", ""),
    Fault("colour_key_on_background_too", "main.cpp", "    timer1 = start_fps_timer();",
          "    SDL_SetColorKey(background, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);\n    timer1 = start_fps_timer();"),
    Fault("pictures_swapped", "main.cpp", "load_sprite(SPRITE_FILE)", "load_sprite(BACKGROUND_FILE)"),
    Fault("timer_before_pictures", "main.cpp",
          "    message = load_sprite(SPRITE_FILE);", "    timer1 = start_fps_timer();\n    message = load_sprite(SPRITE_FILE);"),
    Fault("timer_half_a_second", "fps_caption.cpp", "SDL_AddTimer(FPS_PERIOD_MS,", "SDL_AddTimer(FPS_PERIOD_MS / 2,"),
    # window.cpp: the window's icon
    Fault("icon_not_set", "window.cpp", "#ifndef _WIN32\n    set_window_icon();\n#endif\n    return", "    return"),
    Fault("icon_after_video_mode", "window.cpp",
          "#ifndef _WIN32\n    set_window_icon();\n#endif\n    return SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);",
          "    SDL_Surface* screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);\n"
          "#ifndef _WIN32\n    set_window_icon();\n#endif\n    return screen;"),
    Fault("icon_without_transparency", "window.cpp", "SDL_WM_SetIcon(icon, mask.data());", "SDL_WM_SetIcon(icon, nullptr);"),
    # frame.cpp (and main.cpp's loop around it): the frame loop
    Fault("one_event_per_frame", "frame.cpp", "while (SDL_PollEvent(&event) != 0) {", "if (SDL_PollEvent(&event) != 0) {"),
    Fault("drain_stops_at_quit", "frame.cpp",
          "        show_fps(event);\n", "        show_fps(event);\n        if (quit) {\n            break;\n        }\n"),
    Fault("quit_skips_the_frame", "main.cpp", "        quit = read_events(event) || quit_signal_arrived();\n",
          "        quit = read_events(event) || quit_signal_arrived();\n        if (quit) {\n            break;\n        }\n"),
    Fault("quit_ignored", "main.cpp", "        quit = read_events(event) || quit_signal_arrived();\n",
          "        read_events(event);\n        quit = quit_signal_arrived();\n"),
    Fault("no_quit_on_close", "frame.cpp", "if (event.type == SDL_QUIT) {", "if (event.type == SDL_QUIT && false) {"),
    Fault("escape_on_press", "frame.cpp", "event.type == SDL_KEYUP &&", "event.type == SDL_KEYDOWN &&"),
    Fault("any_key_quits", "frame.cpp", "event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_ESCAPE",
          "event.type == SDL_KEYUP"),
    Fault("no_caption_shown", "frame.cpp", "        show_fps(event);\n", ""),
    Fault("draw_before_move", "frame.cpp",
          "    move_tvary();\n    apply_surface(0, 0, background, screen);  // nothing else clears the screen\n    draw_tvary(sprite, screen);",
          "    apply_surface(0, 0, background, screen);\n    draw_tvary(sprite, screen);\n    move_tvary();"),
    Fault("background_over_sprites", "frame.cpp",
          "    apply_surface(0, 0, background, screen);  // nothing else clears the screen\n    draw_tvary(sprite, screen);",
          "    draw_tvary(sprite, screen);\n    apply_surface(0, 0, background, screen);"),
    Fault("background_offset", "frame.cpp", "apply_surface(0, 0, background", "apply_surface(1, 0, background"),
    Fault("flip_failure_ignored", "frame.cpp", "if (SDL_Flip(screen) == -1) {", "if (SDL_Flip(screen) == -2) {"),
    Fault("flip_failure_ignored_by_main", "main.cpp", "        if (!show_next_frame(message, background, screen)) {",
          "        if (!show_next_frame(message, background, screen) && false) {"),
    Fault("flip_failure_status_0", "main.cpp",
          "        if (!show_next_frame(message, background, screen)) {\n            return shut_down(1);",
          "        if (!show_next_frame(message, background, screen)) {\n            return shut_down(0);"),
    Fault("frame_not_counted", "frame.cpp", "    ++frame;\n", ""),
    Fault("frame_counted_twice", "frame.cpp", "    ++frame;\n", "    frame += 2;\n"),
    Fault("frame_counted_before_the_flip", "frame.cpp",
          "    if (SDL_Flip(screen) == -1) {\n        return false;\n    }\n    ++frame;\n",
          "    ++frame;\n    if (SDL_Flip(screen) == -1) {\n        return false;\n    }\n"),
    # main.cpp: shutdown
    Fault("background_freed_first", "main.cpp",
          "    SDL_FreeSurface(message);\n    SDL_FreeSurface(background);", "    SDL_FreeSurface(background);\n    SDL_FreeSurface(message);"),
    Fault("sprite_not_freed", "main.cpp", "    SDL_FreeSurface(message);\n", ""),
    Fault("timer_not_stopped_first", "main.cpp", "    SDL_QuitSubSystem(SDL_INIT_TIMER);\n", ""),
    Fault("no_sdl_quit", "main.cpp", "    SDL_Quit();\n    return status;", "    return status;"),
    # sprite_field.cpp
    Fault("seed_y_from_width", "sprite_field.cpp", "t.y = rand() % SCREEN_HEIGHT;", "t.y = rand() % SCREEN_WIDTH; "),
    Fault("speed_draw_range", "sprite_field.cpp", "return rand() % 4 - 2;", "return rand() % 5 - 2;"),
    Fault("still_sprite_fix_on_dy", "sprite_field.cpp", "            t.dx = 1;", "            t.dy = 1;"),
    Fault("reset_threshold_not_strict", "sprite_field.cpp", "if (t.x > RIGHT_RESET) {", "if (t.x >= RIGHT_RESET) {"),
    Fault("reset_low_13", "constants.h", "LOW_RESET = -12;", "LOW_RESET = -13;"),
    Fault("bottom_reset_to_449", "sprite_field.cpp", "            t.y = BOTTOM_LIMIT;", "            t.y = BOTTOM_LIMIT + 1;"),
    Fault("bounce_limit_not_strict", "sprite_field.cpp", "t.x > RIGHT_LIMIT) {", "t.x >= RIGHT_LIMIT) {"),
    Fault("bounce_keeps_other_component", "sprite_field.cpp", "            t.dx = -t.dx;\n            t.dy = speed_draw();",
          "            t.dx = -t.dx;"),
    Fault("vertical_bounce_first", "sprite_field.cpp",
          "        if (t.x < 0 || t.x > RIGHT_LIMIT) {\n            t.dx = -t.dx;\n            t.dy = speed_draw();\n        }\n"
          "        if (t.y < 0 || t.y > BOTTOM_LIMIT) {\n            t.dy = -t.dy;\n            t.dx = speed_draw();\n        }",
          "        if (t.y < 0 || t.y > BOTTOM_LIMIT) {\n            t.dy = -t.dy;\n            t.dx = speed_draw();\n        }\n"
          "        if (t.x < 0 || t.x > RIGHT_LIMIT) {\n            t.dx = -t.dx;\n            t.dy = speed_draw();\n        }"),
    Fault("bounce_moves_back_inside", "sprite_field.cpp", "            t.dx = -t.dx;\n",
          "            t.dx = -t.dx;\n            t.x += t.dx;\n"),
    Fault("draw_floor", "sprite_field.cpp", "static_cast<int>(std::round(t.x))", "static_cast<int>(std::floor(t.x))"),
    Fault("draw_reverse_order", "sprite_field.cpp", "    for (const tvar& t : tvary) {\n        apply_surface(",
          "    for (int i = POCET_TVARU - 1; i >= 0; --i) {\n        const tvar& t = tvary[i];\n        apply_surface("),
    # images.cpp and picture_rules.cpp
    Fault("fifo_opened", "picture_rules.cpp", "    return fstat(fd, &about) != 0 || !S_ISREG(about.st_mode);",
          "    return fstat(fd, &about) != 0 || S_ISDIR(about.st_mode);"),
    Fault("picture_opened_blocking", "picture_rules.cpp", "O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;",
          "O_RDONLY | O_NOCTTY | O_CLOEXEC;"),
    Fault("refused_picture_read_anyway", "picture_rules.cpp", "    if (opened.check.verdict == picture_verdict::taken) {",
          "    if (opened.check.verdict != picture_verdict::unreadable) {"),
    Fault("unreadable_called_not_a_bmp", "picture_rules.cpp",
          "opened.check.verdict = refused ? picture_verdict::refused : picture_verdict::unreadable;",
          "opened.check.verdict = refused ? picture_verdict::refused : picture_verdict::not_a_bmp;"),
    Fault("missing_file_called_unreadable", "picture_rules.cpp", "const bool nothing = error == ENOENT ||",
          "const bool nothing = error == ENOTDIR ||"),
    Fault("rule_texts_swapped", "picture_rules.cpp",
          '[] { return "a bit count other than 1, 2, 4, 8, 15, 16, 24 or 32"; },\n'
          '     [](const bmp_header& h, int) { return bit_count_unknown(h); }},\n'
          '    {picture_rule::colour_mask, 5, "colour_mask_unfit",\n'
          '     [] { return "a colour mask of more than 8 bits, or one the file ends inside"; },',
          '[] { return "a colour mask of more than 8 bits, or one the file ends inside"; },\n'
          '     [](const bmp_header& h, int) { return bit_count_unknown(h); }},\n'
          '    {picture_rule::colour_mask, 5, "colour_mask_unfit",\n'
          '     [] { return "a bit count other than 1, 2, 4, 8, 15, 16, 24 or 32"; },'),
    Fault("rule_numbered_as_the_next", "picture_rules.cpp", '{picture_rule::rows_missing, 6, "rows_missing",',
          '{picture_rule::rows_missing, 7, "rows_missing",'),
    Fault("rules_applied_out_of_order", "picture_rules.cpp",
          "    for (const rule_entry& entry : RULES) {\n        if (entry.refuses != nullptr",
          "    for (auto e = RULES.rbegin(); e != RULES.rend(); ++e) {\n        const rule_entry& entry = *e;\n"
          "        if (entry.refuses != nullptr"),
    Fault("read_surface_kept", "images.cpp", "    SDL_FreeSurface(loaded);\n    return optimized;", "    return optimized;"),
    Fault("no_conversion", "images.cpp", "    SDL_Surface* optimized = display_format(loaded);\n    SDL_FreeSurface(loaded);",
          "    SDL_Surface* optimized = loaded;"),
    # picture_repair.cpp: V4 and V5 palettes, and the fourth byte of 32-bit pictures, under SDL
    # 1.2.15; the 64-byte header's masks under the compat library
    Fault("long_header_palette_read_in_place", "picture_repair.cpp",
          "    return h.base_size == WINDOWS_INFO_SIZE && h.info_size > WINDOWS_INFO_SIZE && h.bits <= 8 &&",
          "    return false && h.base_size == WINDOWS_INFO_SIZE && h.info_size > WINDOWS_INFO_SIZE && h.bits <= 8 &&"),
    Fault("long_header_size_kept", "picture_repair.cpp", "    put_le32(copy, BMP_FILE_HEADER_SIZE, WINDOWS_INFO_SIZE);\n", ""),
    Fault("long_header_pixel_offset_kept", "picture_repair.cpp",
          "put_le32(copy, 10, head + extra.length);", "put_le32(copy, 10, h.pixel_offset);"),
    Fault("long_header_copy_a_row_short", "picture_repair.cpp",
          "h.pixel_offset + bmp_row_bytes(h.width, h.bits) * h.height);",
          "h.pixel_offset + bmp_row_bytes(h.width, h.bits) * (h.height - 1));"),
    Fault("long_header_gap_read_as_palette", "picture_repair.cpp",
          "return {at, std::min(h.pixel_offset - at, std::int64_t{4} << h.bits)};",
          "return {at, h.pixel_offset - at};"),
    Fault("os2_v2_masks_left_to_sdl", "picture_repair.cpp",
          "    if (palette_after_long_header(h) || masks_in_os2_header(h)) {",
          "    if (palette_after_long_header(h)) {"),
    Fault("fourth_byte_kept", "picture_repair.cpp", "    if (format->BitsPerPixel != 32 || format->Amask != 0 || !byte_beside) {",
          "    if (true) {"),
    # (Leaving the view's alpha on changes nothing: SDL's conversion copies with it off either way.)
    Fault("alpha_flag_left_on", "picture_repair.cpp",
          "    if (converted != nullptr && (converted->flags & SDL_SRCALPHA) != 0) {", "    if (false) {"),
    Fault("stream_not_closed", "images.cpp", "SDL_LoadBMP_RW(stream, 1);", "SDL_LoadBMP_RW(stream, 0);"),
    Fault("refused_stream_not_closed", "images.cpp", "        SDL_RWclose(stream);\n        return nullptr;", "        return nullptr;"),
    Fault("height_limit_32768", "picture_rules.cpp", "MAX_HEIGHT = 32767;", "MAX_HEIGHT = 32768;"),
    Fault("width_limit_one_more", "picture_rules.cpp", "return display_bytes > 1 ? 65535 / display_bytes : 32767;",
          "return display_bytes > 1 ? 65536 / display_bytes : 32767;"),
    Fault("top_down_refused", "picture_rules.cpp", "header.height = header.top_down ? -std::int64_t{height} : height;", "header.height = height;"),
    Fault("row_padding_ignored", "picture_rules.h", "return (width * bits + 31) / 32 * 4;", "return (width * bits + 7) / 8;"),
    Fault("short_info_header_accepted", "picture_rules.cpp", "return h.file_size < BMP_FILE_HEADER_SIZE + h.base_size;",
          "return h.file_size < BMP_FILE_HEADER_SIZE;"),
    Fault("stream_not_rewound", "images.cpp", "    SDL_RWseek(stream, start, RW_SEEK_SET);\n", ""),
    Fault("negative_width_accepted", "picture_rules.cpp", "return h.width < 0 || h.width > max_width(display_bytes)",
          "return h.width > max_width(display_bytes)"),
    Fault("rle_no_pixel_cap", "picture_rules.cpp", "pixels > MAX_RLE_PIXELS ||", "pixels > 64 * MAX_RLE_PIXELS ||"),
    Fault("rle_run_claims_ten_times_its_pixels", "picture_rules.cpp", "RUN_PIXELS = 255;", "RUN_PIXELS = 2550;"),
    Fault("unknown_bit_counts_taken", "picture_rules.cpp", "std::find(KNOWN_BITS.begin(), KNOWN_BITS.end(), h.bits) == KNOWN_BITS.end()",
          "h.bits > 1000"),
    Fault("masks_cut_short_taken", "picture_rules.cpp", "return h.masks_held < masks ||", "return (h.masks_held < masks && false) ||"),
    Fault("rgb_masks_read_from_a_gap_unchecked", "picture_rules.cpp", "if (h.compression != BI_BITFIELDS && !masks_from_gap) {",
          "if (h.compression != BI_BITFIELDS && !(masks_from_gap && false)) {"),
    Fault("wide_channel_masks_taken", "picture_rules.cpp", "MAX_CHANNEL_BITS = 8;", "MAX_CHANNEL_BITS = 16;"),
    Fault("blit_offset_off_by_one", "images.cpp", "offset.x = static_cast<Sint16>(x);", "offset.x = static_cast<Sint16>(x + 1);"),
    # Each refusal widened: a picture or a driver it must still take is refused.
    Fault("symlink_refused", "picture_rules.cpp", "O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;",
          "O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;"),
    Fault("widest_refused", "picture_rules.cpp", "width > max_width(display_bytes)", "width >= max_width(display_bytes)"),
    Fault("tallest_refused", "picture_rules.cpp", "height > MAX_HEIGHT", "height >= MAX_HEIGHT"),
    Fault("top_down_refused_outright", "picture_rules.cpp",
          "    return h.width < 0 || h.width > max_width(display_bytes)",
          "    if (h.top_down) {\n        return true;\n    }\n    return h.width < 0 || h.width > max_width(display_bytes)"),
    Fault("thirty_two_bits_refused", "picture_rules.cpp", "{1, 2, 4, 8, 15, 16, 24, 32}", "{1, 2, 4, 8, 15, 16, 24}"),
    Fault("fifteen_bits_refused", "picture_rules.cpp", "{1, 2, 4, 8, 15, 16, 24, 32}", "{1, 2, 4, 8, 16, 24, 32}"),
    Fault("masks_read_from_a_24_bit_gap", "picture_rules.cpp", "(h.bits == 15 || h.bits == 16 || h.bits == 32)",
          "(h.bits == 15 || h.bits == 16 || h.bits == 32 || h.bits == 24)"),
    Fault("eight_bit_channels_refused", "picture_rules.cpp", "MAX_CHANNEL_BITS = 8;", "MAX_CHANNEL_BITS = 7;"),
    Fault("rle_refused", "picture_rules.cpp", "    return pixels > MAX_RLE_PIXELS ||", "    return true || pixels > MAX_RLE_PIXELS ||"),
    Fault("rle_rows_counted_as_unencoded", "picture_rules.cpp",
          "    return h.compression == BI_RLE8 || h.compression == BI_RLE4;", "    return false;"),
    Fault("rle4_twice_the_pixels", "picture_rules.cpp", "pixels > MAX_RLE_PIXELS ||",
          "pixels > (h.compression == BI_RLE4 ? 2 : 1) * MAX_RLE_PIXELS ||"),
    Fault("rle_largest_refused", "picture_rules.cpp", "pixels > MAX_RLE_PIXELS ||", "pixels >= MAX_RLE_PIXELS ||"),
    Fault("rle_window_sized_needs_data", "picture_rules.cpp", "(pixels > WINDOW_PIXELS &&", "(pixels > 0 &&"),
    Fault("os2_header_refused", "picture_rules.cpp", "    for (const rule_entry& entry : RULES) {",
          "    if (h.base_size == OS2_CORE_SIZE) {\n        return picture_rule::size;\n    }\n"
          "    for (const rule_entry& entry : RULES) {"),
    Fault("os2_sizes_read_as_32_bits", "picture_rules.cpp", "if (got >= 18 && header.info_size == OS2_CORE_SIZE) {",
          "if (false && got >= 18 && header.info_size == OS2_CORE_SIZE) {"),
    Fault("v4_v5_headers_refused", "picture_rules.cpp", "    for (const rule_entry& entry : RULES) {",
          "    if (h.base_size == WINDOWS_INFO_SIZE && h.info_size != 40) {\n        return picture_rule::size;\n    }\n"
          "    for (const rule_entry& entry : RULES) {"),
    Fault("rows_rounded_to_whole_bytes_a_pixel", "picture_rules.cpp", "const std::int64_t row = bmp_row_bytes(h.width, h.bits);",
          "const std::int64_t row = bmp_row_bytes(h.width, (h.bits + 7) / 8 * 8);"),
    Fault("last_row_padding_insisted_on", "picture_rules.cpp",
          "const std::int64_t last = h.bits >= 8 ? row : (h.width * h.bits + 7) / 8;", "const std::int64_t last = row;"),
    Fault("last_row_padding_not_read_at_8_bits", "picture_rules.cpp", "const std::int64_t last = h.bits >= 8 ? row :",
          "const std::int64_t last = h.bits > 8 ? row :"),
    Fault("last_row_padding_never_read", "picture_rules.cpp",
          "const std::int64_t last = h.bits >= 8 ? row : (h.width * h.bits + 7) / 8;",
          "const std::int64_t last = (h.width * h.bits + 7) / 8;"),
    Fault("bytes_after_the_rows_refused", "picture_rules.cpp",
          "return h.pixel_offset + row * (h.height - 1) + last > h.file_size;",
          "return h.pixel_offset + row * (h.height - 1) + last != h.file_size;"),
    # picture_rules.cpp: the header rules at their exact limits, in each header kind
    Fault("header_complete_refused", "picture_rules.cpp", "return h.file_size < BMP_FILE_HEADER_SIZE + h.base_size;",
          "return h.file_size <= BMP_FILE_HEADER_SIZE + h.base_size;"),
    Fault("os2_file_judged_by_windows_size", "picture_rules.cpp", "return h.file_size < BMP_FILE_HEADER_SIZE + h.base_size;",
          "return h.file_size < BMP_FILE_HEADER_SIZE + WINDOWS_INFO_SIZE;"),
    Fault("os2_sizes_read_signed", "picture_rules.cpp", "header.height = little_endian(&h[20], 2);",
          "header.height = std::abs(static_cast<std::int16_t>(little_endian(&h[20], 2)));"),
    Fault("two_bits_refused", "picture_rules.cpp", "{1, 2, 4, 8, 15, 16, 24, 32}", "{1, 4, 8, 15, 16, 24, 32}"),
    Fault("masks_not_read_from_a_15_bit_gap", "picture_rules.cpp", "(h.bits == 15 || h.bits == 16 || h.bits == 32)",
          "(h.bits == 16 || h.bits == 32)"),
    Fault("masks_not_read_from_a_16_bit_gap", "picture_rules.cpp", "(h.bits == 15 || h.bits == 16 || h.bits == 32)",
          "(h.bits == 15 || h.bits == 32)"),
    Fault("gap_judged_from_a_40_byte_header", "picture_rules.cpp", "h.pixel_offset != BMP_FILE_HEADER_SIZE + h.info_size",
          "h.pixel_offset != BMP_FILE_HEADER_SIZE + WINDOWS_INFO_SIZE"),
    Fault("os2_masks_read_after_40_bytes", "picture_rules.cpp",
          "const auto at = static_cast<int>(BMP_FILE_HEADER_SIZE + header.base_size);",
          "const auto at = static_cast<int>(BMP_FILE_HEADER_SIZE + WINDOWS_INFO_SIZE);"),
    Fault("mask_ending_the_file_refused", "picture_rules.cpp", "at + 4 * held + 4 <= got", "at + 4 * held + 4 < got"),
    Fault("alpha_mask_from_larger_headers_only", "picture_rules.cpp", "h.info_size >= 56 ? 4 : 3", "h.info_size > 56 ? 4 : 3"),
    Fault("alpha_mask_from_52_byte_headers", "picture_rules.cpp", "h.info_size >= 56 ? 4 : 3", "h.info_size >= 52 ? 4 : 3"),
    Fault("rle_data_exactly_enough_refused", "picture_rules.cpp", "pixels * RUN_BYTES > data * RUN_PIXELS",
          "pixels * RUN_BYTES >= data * RUN_PIXELS"),
    Fault("rle_window_sized_refused", "picture_rules.cpp", "(pixels > WINDOW_PIXELS &&", "(pixels >= WINDOW_PIXELS &&"),
    Fault("rle_data_measured_by_stated_size", "picture_rules.cpp",
          "const std::int64_t data = h.file_size > h.pixel_offset ? h.file_size - h.pixel_offset : 0;",
          "const std::int64_t data = h.stated_size > h.pixel_offset ? h.stated_size - h.pixel_offset : 0;"),
    Fault("rows_measured_by_stated_size", "picture_rules.cpp", "+ last > h.file_size;", "+ last > h.stated_size;"),
    Fault("rle_any_bit_count", "picture_rules.cpp", "if (h.bits != (h.compression == BI_RLE8 ? 8 : 4)) {", "if (false) {"),
    Fault("rle_bit_counts_crossed", "picture_rules.cpp", "h.bits != (h.compression == BI_RLE8 ? 8 : 4)",
          "h.bits != 8 && h.bits != 4"),
    Fault("dummy_driver_refused", "window.cpp", '{"offscreen", "caca", "aalib"}', '{"offscreen", "caca", "aalib", "dummy"}'),
    Fault("x11_driver_refused", "window.cpp", '{"offscreen", "caca", "aalib"}', '{"offscreen", "caca", "aalib", "x11"}'),
    # fps_caption.cpp
    Fault("count_taken_in_two_steps", "fps_caption.cpp", "report.user.code = frame.exchange(0);",
          "report.user.code = frame.load();\n    frame.store(0);"),
    Fault("count_in_plain_int", "fps_caption.cpp", "report.user.code = frame.exchange(0);",
          "report.user.code = frame;\n    frame = 0;"),  # and declared int, see FOLLOW_UPS
    Fault("count_not_reset", "fps_caption.cpp", "report.user.code = frame.exchange(0);", "report.user.code = frame.load();"),
    Fault("timer_stops_after_one_tick", "fps_caption.cpp", "    SDL_PushEvent(&report);\n    return interval;",
          "    SDL_PushEvent(&report);\n    return 0;"),
    Fault("caption_from_timer_thread", "fps_caption.cpp", "    SDL_PushEvent(&report);\n",
          "    SDL_WM_SetCaption(format_fps(report.user.code).data(), nullptr);\n"),
    Fault("caption_with_label", "fps_caption.cpp", "SDL_WM_SetCaption(format_fps(event.user.code).data(), nullptr);",
          "SDL_WM_SetCaption((std::string(\"fps \") + format_fps(event.user.code).data()).c_str(), nullptr);"),
    Fault("caption_sets_icon_title", "fps_caption.cpp", "SDL_WM_SetCaption(format_fps(event.user.code).data(), nullptr);",
          "SDL_WM_SetCaption(format_fps(event.user.code).data(), format_fps(event.user.code).data());"),
    Fault("any_event_sets_caption", "fps_caption.cpp", "    if (event.type != FPS_EVENT) {", "    if (event.type == SDL_QUIT) {"),
    Fault("format_drops_sign", "fps_caption.cpp", "std::to_chars(text.data(), text.data() + text.size() - 1, count);",
          "std::to_chars(text.data(), text.data() + text.size() - 1, count < 0 ? -count : count);"),
    # frame.cpp: the quit rule, against what is not an Escape release
    Fault("escape_needs_no_modifier", "frame.cpp", "event.key.keysym.sym == SDLK_ESCAPE) {",
          "event.key.keysym.sym == SDLK_ESCAPE && event.key.keysym.mod == KMOD_NONE) {"),
    Fault("escape_needs_no_held_modifier", "frame.cpp", "event.key.keysym.sym == SDLK_ESCAPE) {",
          "event.key.keysym.sym == SDLK_ESCAPE && (event.key.keysym.mod & ~(KMOD_NUM | KMOD_CAPS)) == 0) {"),
    Fault("escape_read_without_type", "frame.cpp", "event.type == SDL_KEYUP && event.key.keysym.sym",
          "event.type != SDL_KEYDOWN && event.key.keysym.sym"),
    Fault("escape_release_by_state", "frame.cpp", "event.type == SDL_KEYUP && event.key.keysym.sym",
          "event.key.state == SDL_RELEASED && event.key.keysym.sym"),
    # linux/: the command's choice of folder, its reasons, and its silence otherwise
    Fault("dangling_link_not_a_picture", "linux/checks.cpp", "return lstat(name, &about) == 0;",
          "return stat(name, &about) == 0;"),
    Fault("sprite_alone_decides", "linux/checks.cpp", "return reason.empty() && (sprite || background);",
          "return reason.empty() && sprite;"),
    Fault("background_alone_decides", "linux/checks.cpp", "return reason.empty() && (sprite || background);",
          "return reason.empty() && background;"),
    Fault("one_picture_missing_goes_to_installed", "linux/checks.cpp", "return reason.empty() && (sprite || background);",
          "return reason.empty() && sprite && background;"),
    Fault("stays_without_pictures", "linux/launcher.cpp", "if (chdir(SPRITES_PICTUREDIR) != 0) {",
          "if (false && chdir(SPRITES_PICTUREDIR) != 0) {"),
    Fault("launcher_speaks_on_a_good_run", "linux/launcher.cpp", "    execv(SPRITES_PROGRAM, argv);",
          '    say("starting");\n    execv(SPRITES_PROGRAM, argv);'),
    Fault("unset_display_taken", "linux/checks.cpp", "    if (display.empty()) {\n", "    if (false) {\n"),
    Fault("display_not_asked", "linux/checks.cpp", "    if (x.opens) {", "    if (true) {"),
    Fault("x11_named_probed_as_another_driver", "linux/checks.cpp", 'if (!driver.empty() && driver != "x11") {',
          "if (!driver.empty()) {"),
    Fault("failed_named_driver_taken", "linux/checks.cpp", "        if (probe.status == WINDOW) {",
          "        if (probe.status != NO_WINDOW) {"),
    Fault("probe_prints_on_the_terminal", "linux/checks.cpp", "for (int fd = 0; fd <= 2; ++fd) {",
          "for (int fd = 0; fd <= 0; ++fd) {"),
    Fault("missing_names_one", "linux/checks.cpp", "missing.size() == 1 ?", "true ?"),
    Fault("dangling_link_not_missing", "linux/checks.cpp", "if (stat(name, &about) != 0 && errno == ENOENT) {",
          "if (lstat(name, &about) != 0 && errno == ENOENT) {"),
    Fault("rules_not_asked", "linux/checks.cpp", "if (opened.check.verdict != picture_verdict::taken) {",
          "if (opened.check.verdict != picture_verdict::taken && opened.check.verdict != picture_verdict::refused) {"),
    Fault("rule_numbered_from_0", "picture_rules.cpp", "std::to_string(picture_rule_number(check.rule)) + \" in \"",
          "std::to_string(picture_rule_number(check.rule) - 1) + \" in \""),
    Fault("not_a_bmp_left_to_sdl", "linux/checks.cpp", "if (opened.check.verdict != picture_verdict::taken) {",
          "if (opened.check.verdict != picture_verdict::taken && opened.check.verdict != picture_verdict::not_a_bmp) {"),
    Fault("sdl_reader_not_asked", "linux/checks.cpp", "if (probe.status == 0) {", "if (true) {"),
    Fault("localhost_as_a_local_socket", "linux/x_display.cpp", "    if (host.empty()) {", '    if (host.empty() || host == "localhost") {'),
    Fault("not_a_bmp_named_without_its_folder", "linux/checks.cpp", "one_picture_reason(name, shown + name, limits_page)",
          "one_picture_reason(name, name, limits_page)"),
    Fault("not_a_bmp_asked_before_the_rules", "linux/checks.cpp",
          "    const opened_picture opened = open_picture(name, DISPLAY_BYTES);",
          "    if (FILE* f = std::fopen(name, \"rb\"); f != nullptr) {\n"
          "        const bool bm = std::fgetc(f) == 'B' && std::fgetc(f) == 'M';\n"
          "        (void)std::fclose(f);\n"
          "        if (!bm) {\n            return file + \" is not a BMP file\";\n        }\n    }\n"
          "    const opened_picture opened = open_picture(name, DISPLAY_BYTES);"),
    Fault("sdl_reads_the_picture_by_name", "linux/checks.cpp", "    FILE* file = lseek(picture, 0, SEEK_SET) == 0 ? fdopen(picture, \"rb\") : nullptr;",
          "    FILE* file = picture >= 0 ? std::fopen(\"pozadi.bmp\", \"rb\") : nullptr;"),
    Fault("no_window_driver_taken", "linux/checks.cpp", "    const int status = shows_no_window() ? NO_WINDOW : WINDOW;",
          "    const int status = WINDOW;"),
    Fault("unsearchable_folder_shows_installed", "linux/checks.cpp", "    if (error == EACCES) {", "    if (false) {"),
    Fault("other_case_not_looked_for", "linux/checks.cpp", "        if (strcasecmp(entry->d_name, name) == 0 && std::strcmp(entry->d_name, name) != 0) {",
          "        if (false) {"),
    Fault("arguments_taken", "linux/launcher.cpp", "    if (argc > 1) {", "    if (false) {"),
    Fault("probe_outlives_the_launcher", "linux/checks.cpp", "        prctl(PR_SET_PDEATHSIG, SIGKILL);\n", ""),
    Fault("launcher_quit_kills", "linux/launcher.cpp", "    quit_checks_on_signals();\n", ""),
    Fault("quit_signals_not_held_across_exec", "linux/launcher.cpp", "    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);\n", ""),
    Fault("x_setup_not_sent", "linux/x_display.cpp", "setup_refusal(fd, shown, number, screen, deadline, seconds)}",
          "std::string{}}"),
    Fault("x_reply_waited_for_ever", "linux/x_display.cpp", "        const int got = poll(&wait, 1, left_ms(deadline));",
          "        const int got = poll(&wait, 1, -1);"),
    Fault("x_cookie_not_sent", "linux/x_display.cpp", "setup_request(cookie_for(address_of(fd), number))", "setup_request(\"\")"),
    Fault("x_screen_not_checked", "linux/x_display.cpp", "if (screen >= 0 && static_cast<unsigned>(screen) >= screens) {", "if (false) {"),
    Fault("x_refusal_reason_unfiltered", "linux/x_display.cpp", "out += c >= ' ' && c <= '~' ? c : ' ';", "out += c;"),
    Fault("x_unread_display_taken", "linux/checks.cpp", "    const probe_result probe = in_child(video_probe, VIDEO_PROBE_SECONDS);\n    if (probe.status == WINDOW) {\n        return \"\";\n    }\n    const std::string shown",
          "    const probe_result probe = in_child(video_probe, VIDEO_PROBE_SECONDS);\n    if (true) {\n        return \"\";\n    }\n    const std::string shown"),
    # docs/: the conversion a user is given for a sprite of their own
    Fault("sprite_conversion_leaves_transparent_black", "docs/installed.md",
          "convert my-sprite.png -background magenta -alpha remove -compress none BMP3:obrazek.bmp",
          "convert my-sprite.png -compress none BMP3:obrazek.bmp"),
    # generators/: the icons and the shipped pictures
    Fault("icon_top_down_read_bottom_up", "generators/make_icon.cpp",
          "stride * static_cast<std::size_t>(top_down ? y : rows - 1 - y)", "stride * static_cast<std::size_t>(rows - 1 - y)"),
    Fault("icon_edges_divided_by_area", "generators/make_icon.cpp",
          "rgba{channel(r / a), channel(g / a), channel(b / a),", "rgba{channel(r / area), channel(g / area), channel(b / area),"),
    Fault("drawn_sprite_told_by_shape", "generators/make_icon.cpp",
          "if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) {", "if (a.a != b.a) {"),
    Fault("pictures_flat_sky", "generators/make_pictures.cpp", "rgb c = mix(zenith, horizon, std::pow(y / 330.0, 1.6));",
          "rgb c = mix(zenith, horizon, 0.5);"),
    Fault("pictures_file_size_without_headers", "generators/make_pictures.cpp", "put_le(out, 54 + data_bytes, 4);",
          "put_le(out, data_bytes, 4);"),
    # bench/measure_fps.py: the figure and what is recorded with it
    Fault("fps_start_up_reading_kept", "bench/measure_fps.py", "    start = 1\n", "    start = 0\n"),
    Fault("fps_failed_program_exits_0", "bench/measure_fps.py", "return 0 if healthy else 1", "return 0"),
    Fault("fps_commit_of_the_enclosing_checkout", "bench/measure_fps.py", "        found = git_dir(top)\n        if found:",
          "        found = git_dir(top)\n"
          '        done = subprocess.run(["git", "-C", str(top), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)\n'
          "        if done.returncode == 0:\n            return done.stdout.strip()\n        if found:"),
    Fault("fps_commit_needs_git", "bench/measure_fps.py", "            return commit_from_files(*found)[:7]", '            return ""'),
    Fault("fps_archive_commit_unknown", "bench/measure_fps.py", 'return fields.get("commit", "").strip()[:7]', 'return ""'),
    Fault("fps_display_not_recorded", "bench/measure_fps.py", "            print(x_server(env))\n", ""),
    Fault("fps_commit_from_a_failed_git", "bench/measure_fps.py",
          "                if done.returncode == 0:\n                    return done.stdout.strip()[:7]",
          "                return done.stdout.strip()[:7]"),
    Fault("fps_sdl_version_of_so_0_only", "bench/measure_fps.py", 'if "libSDL-1.2" in os.path.basename(path):',
          'if os.path.basename(path).startswith("libSDL-1.2.so.0"):'),
    # tools/run.sh: its status
    Fault("run_sh_status_1_after_a_signal", "tools/run.sh", '    say "sprites ended with status $status$said"\n    exit "$status"',
          '    say "sprites ended with status $status$said"\n    exit 1'),
]

# A fault that moves a line or changes a declaration needs further edits: (file, old, new).
# bfSize, which the rules do not read, read into the header for the faults that use it.
STATED_SIZE = [("picture_rules.h", "    std::int64_t pixel_offset = 0;", "    std::int64_t stated_size = 0;\n    std::int64_t pixel_offset = 0;"),
               ("picture_rules.cpp", "    header.pixel_offset = little_endian(&h[10], 4);",
                "    header.stated_size = little_endian(&h[2], 4);\n    header.pixel_offset = little_endian(&h[10], 4);")]
FOLLOW_UPS = {
    "rle_data_measured_by_stated_size": STATED_SIZE,
    "rows_measured_by_stated_size": STATED_SIZE,
    "init_tvary_after_sdl_init": [("main.cpp", "    if (shows_no_window()) {", "    init_tvary();\n    if (shows_no_window()) {")],
    "count_in_plain_int": [("fps_caption.cpp", "std::atomic<int> frame{0};", "int frame{0};"),
                           ("fps_caption.h", "extern std::atomic<int> frame;", "extern int frame;")],
}


def edits_of(fault):
    """The fault's edits in order, (file, old, new): its own, then its follow-ups."""
    return [(fault.file, fault.old, fault.new)] + FOLLOW_UPS.get(fault.name, [])


def apply(tree, fault):
    """Writes the fault into the copy. Returns (the original texts, None), or (None, why) if it
    does not apply; then the copy is left as it was."""
    originals = {}
    for step, (file, old, new) in enumerate(edits_of(fault)):
        shown = file if "/" in file else f"src/{file}"  # a bare name is a file of src/
        path = os.path.join(tree, shown)
        if not os.path.isfile(path):
            restore(originals)
            return None, f"{shown} does not exist"
        with open(path) as f:
            current = f.read()
        originals.setdefault(path, current)
        count = current.count(old)
        if count != 1:
            restore(originals)
            where = "not in" if count == 0 else f"{count} times in"
            which = "the text to change" if step == 0 else f"follow-up {step}'s text to change"
            return None, f"{which} ({first_line(old)!r}) is {where} {shown}"
        with open(path, "w") as out:
            out.write(current.replace(old, new))
    return originals, None


def first_line(text, width=48):
    line = text.strip().splitlines()[0] if text.strip() else text
    return line if len(line) <= width else line[:width] + "..."


def restore(originals):
    for path, text in originals.items():
        with open(path, "w") as out:
            out.write(text)


def check(faults):
    """Applies each fault, with its follow-ups, to a clean temporary copy of the files they
    patch and undoes it; prints every one that no longer applies. Builds and runs nothing."""
    problems = []
    names = [fault.name for fault in FAULTS]
    for name in sorted({n for n in names if names.count(n) > 1}):
        problems.append(f"{name}: {names.count(name)} faults have this name")
    for name in sorted(set(FOLLOW_UPS) - set(names)):
        problems.append(f"{name}: follow-ups for a fault that is not in the list")
    with tempfile.TemporaryDirectory(prefix="fault-check-") as tree:
        for folder in sorted({os.path.dirname(f if "/" in f else "src/" + f)
                              for fault in faults for f, _, _ in edits_of(fault)}):
            shutil.copytree(os.path.join(TOP, folder), os.path.join(tree, folder), dirs_exist_ok=True)
        for fault in faults:
            originals, why = apply(tree, fault)
            if originals is None:
                problems.append(f"{fault.name}: {why}")
            else:
                restore(originals)
    for problem in problems:
        print(f"fault pass: {problem}")
    if problems:
        print(f"fault pass: {len(problems)} stale (of {len(faults)} faults): "
              "make each named above match the sources again in tests/fault_pass.py")
        return 1
    print(f"fault pass: {len(faults)} faults apply")
    return 0


def run(command, cwd, timeout=None):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout, check=False)


def failed_tests(build, jobs):
    """Names of the tests that failed (or timed out) in the build folder."""
    done = run(["ctest", "--test-dir", build, "-j", str(jobs), "--timeout", "300"], cwd=build)
    # CTest's summary lists each failed test as "<number> - <name> (<how>)", whatever the how
    # (Failed, Timeout, SEGFAULT, ILLEGAL, BUS ERROR...).
    summary = done.stdout.partition("The following tests FAILED:")[2]
    failed = re.findall(r"^\s*\d+ - (\S+) \(.+\)$", summary, re.MULTILINE)
    if done.returncode != 0 and not failed:
        failed = ["ctest itself"]
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build-faults"))
    parser.add_argument("--only", action="append", help="just this fault (may repeat)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument("--list", action="store_true", help="list the faults and stop")
    modes.add_argument("--check", action="store_true",
                       help="only check that every fault still applies to src/ (no build, no tests)")
    args = parser.parse_args()
    faults = [f for f in FAULTS if not args.only or f.name in args.only]
    unknown = sorted(set(args.only or []) - {f.name for f in FAULTS})
    if unknown:
        parser.error(f"no such fault: {', '.join(unknown)}")
    if args.list:
        for fault in faults:
            print(f"{fault.name:32} {fault.file if '/' in fault.file else 'src/' + fault.file}")
        return 0
    if args.check:
        return check(faults)

    tree = os.path.join(args.build, "tree")
    build = os.path.join(args.build, "build")
    shutil.rmtree(tree, ignore_errors=True)
    shutil.copytree(TOP, tree, ignore=shutil.ignore_patterns("build*", ".git", "dist", "__pycache__"))
    configured = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], cwd=tree)
    if configured.returncode != 0:
        print(configured.stdout + configured.stderr)
        return 1
    built = run(["cmake", "--build", build, "-j", str(args.jobs)], cwd=tree)
    if built.returncode != 0:
        print(built.stdout[-3000:] + built.stderr[-3000:])
        print("the sources do not build without a fault; nothing to measure")
        return 1
    failed = failed_tests(build, args.jobs)
    if failed:
        print(f"the tests do not pass without a fault ({', '.join(failed)} failed); nothing to measure")
        return 1

    missed, stale = [], []
    for fault in faults:
        started = time.monotonic()
        originals, why = apply(tree, fault)
        if originals is None:
            stale.append(fault.name)
            print(f"{fault.name:32} STALE ({why})", flush=True)
            continue
        try:
            built = run(["cmake", "--build", build, "-j", str(args.jobs)], cwd=tree)
            failed = ["build"] if built.returncode != 0 else failed_tests(build, args.jobs)
        finally:
            restore(originals)
        took = time.monotonic() - started
        if failed:
            print(f"{fault.name:32} caught by {', '.join(failed)}  ({took:.0f} s)", flush=True)
        else:
            missed.append(fault.name)
            print(f"{fault.name:32} MISSED  ({took:.0f} s)", flush=True)
    run(["cmake", "--build", build, "-j", str(args.jobs)], cwd=tree)  # back to the real sources
    print(f"{len(faults) - len(missed) - len(stale)} of {len(faults)} faults caught; missed: {missed or 'none'}")
    return 2 if stale else 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
