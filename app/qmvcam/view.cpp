// qmvcam view: one thread, SDL's, alternating between the window's events and
// a short wait on the channel, so a closed window or a key ends it promptly.
#include <SDL.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "app/qmvcam/channel_reader.h"
#include "app/qmvcam/commands.h"

namespace qmvcam {
namespace {

// Long enough not to spin, short enough that the window answers at once.
constexpr unsigned kFrameWaitMs = 20;
// How often a missing channel is looked for.
constexpr unsigned kReopenMs = 500;

}  // namespace

// Each pass drains the window's events, then either looks for the channel or waits briefly for a
// packet, and draws only when one came. Once the loop has begun, it is left by break or by its
// condition, never by return, so the cleanup at the end runs.
int View(std::ostream& out, std::ostream& err) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        err << "qmvcam: cannot start SDL video: " << SDL_GetError() << "\n";
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("qmvcam", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_RESIZABLE);
    // Without a window no renderer is tried, so the one null test below covers both failures.
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr) {
        err << "qmvcam: cannot open a window: " << SDL_GetError() << "\n";
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        return 1;
    }
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;

    ChannelReader reader;
    Frame frame;
    IdleWatch watch;
    std::vector<uint8_t> topDown;
    std::string error;
    std::string lastError;
    uint32_t lastOpenTry = 0;
    bool running = true;
    out << "showing the camera; close the window or press q or Esc to end\n" << std::flush;
    while (running) {
        SDL_Event event;
        // All queued events are handled before the next wait. Taking one per pass would let a
        // burst of mouse movement delay a key press by up to 20 ms for each event.
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) ||
                (event.type == SDL_KEYDOWN &&
                 (event.key.keysym.sym == SDLK_q || event.key.keysym.sym == SDLK_ESCAPE))) {
                running = false;
            }
        }
        if (!running) {
            break;
        }
        if (!reader.IsOpen()) {
            const uint32_t now = SDL_GetTicks();
            // Zero stands for "not tried yet", so the first attempt is immediate. The unsigned
            // difference survives the tick counter's wrap: from 4294967200 to 300 is 396 ms, still
            // under 500.
            if (lastOpenTry == 0 || now - lastOpenTry >= kReopenMs) {
                lastOpenTry = now;
                if (!reader.Open(error)) {
                    // The reason goes into the title because a line on `err` would repeat twice a
                    // second. The first texture made sets the plain title again.
                    SDL_SetWindowTitle(window, ("qmvcam: " + error).c_str());
                }
            }
            SDL_Delay(kFrameWaitMs);
            continue;
        }
        ReadResult result = reader.Next(kFrameWaitMs, frame, error);
        if (result == ReadResult::kBadPacket && error != lastError) {
            err << "qmvcam: refused: " << error << "\n";
            lastError = error;
        }
        // A channel whose writer has ended signals nothing: its last picture
        // is shown all the same.
        if (result == ReadResult::kTimeout && !watch.Seen() &&
            reader.Current(frame, error) == ReadResult::kFrame) {
            // From here the leftover picture takes the same path as a signalled one. Once it is
            // noted as seen, later timeouts no longer copy the region.
            result = ReadResult::kFrame;
        }
        if (result == ReadResult::kFrame) {
            watch.Saw(frame, IdleWatch::Clock::now(), static_cast<uint32_t>(std::time(nullptr)));
        }
        // This runs after timeouts too, since a channel goes idle only by time passing without a
        // change.
        watch.Report(IdleWatch::Clock::now(), err);
        if (result != ReadResult::kFrame) {
            continue;
        }
        // A texture's size is fixed when it is made, so a packet with another scale needs a new
        // one. Otherwise the old one is reused.
        if (texture == nullptr || textureWidth != frame.width || textureHeight != frame.height) {
            if (texture != nullptr) {
                SDL_DestroyTexture(texture);
            }
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGR24,
                                        SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
            if (texture == nullptr) {
                err << "qmvcam: cannot make a texture: " << SDL_GetError() << "\n";
                break;
            }
            textureWidth = frame.width;
            textureHeight = frame.height;
            SDL_SetWindowTitle(window, "qmvcam");
        }
        // The channel's rows run bottom-up; the texture's top-down.
        const size_t rowBytes = size_t(frame.width) * 3;
        // The copy is packed without row padding, so its pitch is rowBytes, not the stride. At
        // height 480, row 0 comes from source row 479.
        topDown.resize(rowBytes * size_t(frame.height));
        for (int y = 0; y < frame.height; ++y) {
            std::memcpy(topDown.data() + size_t(y) * rowBytes,
                        frame.pixels.data() + size_t(frame.height - 1 - y) * size_t(frame.stride),
                        rowBytes);
        }
        SDL_UpdateTexture(texture, nullptr, topDown.data(), static_cast<int>(rowBytes));
        SDL_RenderClear(renderer);
        // With both rectangles null the whole picture is stretched over the whole window, whatever
        // size it was dragged to.
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    // The texture goes before its renderer, because destroying a renderer also frees its textures
    // and would leave this pointer dangling.
    if (texture != nullptr) {
        SDL_DestroyTexture(texture);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace qmvcam
