#pragma once
// The processor-specific forms of the DXT1 decoder, for the tests that hold
// every form to the bytes of the one-block functions. Not part of the API.

namespace Veltrane::QOV::DXT1Impl {

/// Forms of the decoder of four-byte layouts, the widest first.
enum class eDecodeForm { Best, AVX2, SSSE3, Plain };

/// Makes the four-byte decoder use `form`, or the widest the processor has
/// below it; Best (the default) takes the widest the processor has. Set it
/// while no other thread decodes.
void SetDecodeForm(eDecodeForm form) noexcept;

/// The form the four-byte decoder runs now (never Best).
eDecodeForm GetDecodeForm() noexcept;

}  // namespace Veltrane::QOV::DXT1Impl
