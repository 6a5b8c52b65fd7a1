// The start-up anchor: a program that only brings SDL's video up and down again.
#include <SDL.h>

int main(int, char**) {
    const int rc = SDL_Init(SDL_INIT_VIDEO);
    SDL_Quit();
    return rc == 0 ? 0 : 1;
}
