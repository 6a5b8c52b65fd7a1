/*
 * Defines the OpenAL functions the engine calls under their usual names and forwards them to a
 * library loaded at run time, so the program needs no link to it at start. One macro list is
 * expanded three times: into a table of pointers, into their lookup by name, and into the
 * forwarding functions. Load has to succeed before calls have any effect; until then they return
 * the fallback in their list entry.
 */
#include "platform/audio/OpenAlLibrary.h"

#include <AL/al.h>
#include <AL/alc.h>

#include "platform/base/SharedLibrary.h"

// Every OpenAL function the engine calls: return type, name, parameters, arguments, and what it
// gives back while the library is not loaded.
#define PINATA_OPENAL_FUNCTIONS(X)                                                                           \
    X(ALenum, alGetError, (void), (), AL_INVALID_OPERATION)                                                  \
    X(void, alGenBuffers, (ALsizei n, ALuint * buffers), (n, buffers), )                                     \
    X(void, alDeleteBuffers, (ALsizei n, const ALuint* buffers), (n, buffers), )                             \
    X(void, alBufferData, (ALuint b, ALenum f, const ALvoid* d, ALsizei s, ALsizei r), (b, f, d, s, r), )    \
    X(void, alGenSources, (ALsizei n, ALuint * sources), (n, sources), )                                     \
    X(void, alDeleteSources, (ALsizei n, const ALuint* sources), (n, sources), )                             \
    X(void, alSourcei, (ALuint s, ALenum p, ALint v), (s, p, v), )                                           \
    X(void, alSourcef, (ALuint s, ALenum p, ALfloat v), (s, p, v), )                                         \
    X(void, alSource3f, (ALuint s, ALenum p, ALfloat a, ALfloat b, ALfloat c), (s, p, a, b, c), )            \
    X(void, alGetSourcei, (ALuint s, ALenum p, ALint * v), (s, p, v), )                                      \
    X(void, alSourcePlay, (ALuint s), (s), )                                                                 \
    X(void, alSourceStop, (ALuint s), (s), )                                                                 \
    X(ALCdevice*, alcOpenDevice, (const ALCchar* name), (name), nullptr)                                     \
    X(ALCboolean, alcCloseDevice, (ALCdevice * d), (d), ALC_FALSE)                                           \
    X(ALCcontext*, alcCreateContext, (ALCdevice * d, const ALCint* attrs), (d, attrs), nullptr)              \
    X(void, alcDestroyContext, (ALCcontext * c), (c), )                                                      \
    X(ALCboolean, alcMakeContextCurrent, (ALCcontext * c), (c), ALC_FALSE)                                   \
    X(ALCcontext*, alcGetCurrentContext, (void), (), nullptr)                                                \
    X(void, alcGetIntegerv, (ALCdevice * d, ALCenum p, ALCsizei n, ALCint * v), (d, p, n, v), )              \
    X(ALCboolean, alcIsExtensionPresent, (ALCdevice * d, const ALCchar* name), (d, name), ALC_FALSE)         \
    X(void*, alcGetProcAddress, (ALCdevice * d, const ALCchar* name), (d, name), nullptr)

namespace engine {

namespace {
struct Functions {
// The alSourceStop entry, for example, becomes a member void(*alSourceStop)(ALuint s) that starts
// as null.
#define PINATA_POINTER(ret, name, params, args, fallback) ret(*name) params = nullptr;
    PINATA_OPENAL_FUNCTIONS(PINATA_POINTER)
#undef PINATA_POINTER
};

// Filled by Load and read by the forwarders only while g_lib says it is loaded, so a null pointer
// is not called before that.
Functions g_fn;
SharedLibrary g_lib(OpenAlLibrary::kFileName, "libopenal1", "hear sound");
} // namespace

// Passes each listed name with its pointer to Find. On failure the reason goes to why, if the
// caller gave one; on success why is left as it was.
bool OpenAlLibrary::Load(std::string* why) {
    const bool ok = g_lib.Load([](SharedLibrary& l) {
// The entry's name serves twice: alGenBuffers is looked up as text and stored in the member of the
// same name.
#define PINATA_FIND(ret, name, params, args, fallback) l.Find(#name, g_fn.name);
        PINATA_OPENAL_FUNCTIONS(PINATA_FIND)
#undef PINATA_FIND
    });
    if (!ok && why) *why = g_lib.why();
    return ok;
}

bool OpenAlLibrary::Loaded() {
    return g_lib.loaded();
}

} // namespace engine

// What the engine calls, by OpenAL's own names and signatures.
extern "C" {
// Without the library, alcOpenDevice returns nullptr, which callers take for a device that would
// not open. alGetError reports AL_INVALID_OPERATION rather than no error, so a check after
// alGenBuffers fails instead of accepting buffer 0. Void entries leave the fallback empty, which
// makes a plain return.
#define PINATA_FORWARD(ret, name, params, args, fallback)                                                    \
    ret name params {                                                                                        \
        if (!engine::g_lib.loaded()) return fallback;                                                        \
        return engine::g_fn.name args;                                                                       \
    }
// These definitions have to agree with the declarations in the OpenAL headers included above; an
// entry with another return type would not compile. A newly used OpenAL function needs its own
// entry in the list to be forwarded.
PINATA_OPENAL_FUNCTIONS(PINATA_FORWARD)
#undef PINATA_FORWARD
}
