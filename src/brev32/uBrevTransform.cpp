/*
 * Implements the codec's windowed lapped transform in both directions on top of a 128-point
 * complex FFT, and the routines that compute the transform's constant tables. ForwardMdct turns
 * 512 input samples into 256 coefficients and keeps no state. InverseMdct and InverseMdctSamples
 * turn 256 coefficients into 256 outputs: each call adds the half that the previous call left in
 * the caller's overlap buffer, then stores its own half there for the next call. Both fold the
 * window into a pre-twiddle and a post-twiddle around Fft128Of. Fft128Of bit-reverses through
 * kQuadSource, runs the first two stages on four rows of 32, and runs the remaining stages in
 * place with twiddles from kStageTwiddles, which are laid out by stage. ComplexFft is the generic
 * in-place FFT whose butterflies and twiddles the fast path repeats.
 */
#include "brev32/uBrevTransform.h"

#include <cmath>
#include <cstring>

namespace brev {

// Written out from the Fill functions (which the table test holds them to), so that no stream
// computes them and no build depends on its maths library for them.
// clang-format off
constexpr TTransformTables TransformTables = {
    // window
    {
        0.004338746f, 0.013016075f, 0.021692915f, 0.030368937f, 0.039043814f,
        0.047717225f, 0.056388836f, 0.06505833f, 0.073725365f, 0.08238963f,
        0.09105079f, 0.09970853f, 0.1083625f, 0.117012404f, 0.1256579f,
        0.13429867f, 0.14293438f, 0.1515647f, 0.16018932f, 0.16880791f,
        0.17742014f, 0.1860257f, 0.19462425f, 0.20321546f, 0.21179904f,
        0.22037464f, 0.22894195f, 0.23750062f, 0.24605036f, 0.25459084f,
        0.26312172f, 0.2716427f, 0.28015345f, 0.28865367f, 0.297143f,
        0.30562118f, 0.3140878f, 0.32254264f, 0.3309853f, 0.33941555f,
        0.34783298f, 0.35623732f, 0.36462826f, 0.37300545f, 0.3813686f,
        0.3897174f, 0.39805153f, 0.4063707f, 0.41467452f, 0.42296275f,
        0.43123507f, 0.43949112f, 0.44773066f, 0.45595333f, 0.46415883f,
        0.47234684f, 0.4805171f, 0.48866925f, 0.496803f, 0.50491804f,
        0.5130141f, 0.5210908f, 0.5291479f, 0.5371851f, 0.545202f,
        0.55319846f, 0.5611741f, 0.5691286f, 0.5770616f, 0.5849729f,
        0.59286225f, 0.6007292f, 0.60857356f, 0.616395f, 0.62419325f,
        0.63196796f, 0.63971895f, 0.6474458f, 0.65514827f, 0.6628261f,
        0.670479f, 0.6781066f, 0.6857087f, 0.693285f, 0.7008351f,
        0.70835894f, 0.715856f, 0.7233262f, 0.73076916f, 0.7381846f,
        0.7455722f, 0.7529317f, 0.76026297f, 0.76756555f, 0.7748392f,
        0.78208375f, 0.78929883f, 0.7964842f, 0.80363953f, 0.8107647f,
        0.81785923f, 0.82492304f, 0.8319558f, 0.8389572f, 0.845927f,
        0.852865f, 0.85977083f, 0.8666443f, 0.8734852f, 0.8802932f,
        0.88706803f, 0.8938095f, 0.9005173f, 0.90719116f, 0.9138309f,
        0.9204362f, 0.9270069f, 0.93354267f, 0.94004333f, 0.9465085f,
        0.95293814f, 0.95933187f, 0.9656895f, 0.9720107f, 0.9782953f,
        0.98454314f, 0.9907539f, 0.9969274f, 1.0030633f, 1.0091615f,
        1.0152216f, 1.0212435f, 1.027227f, 1.0331718f, 1.0390778f,
        1.0449445f, 1.050772f, 1.0565598f, 1.062308f, 1.068016f,
        1.073684f, 1.0793115f, 1.0848982f, 1.0904443f, 1.0959492f,
        1.1014129f, 1.1068351f, 1.1122156f, 1.1175543f, 1.1228509f,
        1.1281053f, 1.1333171f, 1.1384863f, 1.1436125f, 1.1486958f,
        1.1537359f, 1.1587324f, 1.1636853f, 1.1685945f, 1.1734596f,
        1.1782806f, 1.1830572f, 1.1877892f, 1.1924765f, 1.197119f,
        1.2017163f, 1.2062684f, 1.2107751f, 1.2152363f, 1.2196517f,
        1.2240211f, 1.2283444f, 1.2326217f, 1.2368523f, 1.2410364f,
        1.2451739f, 1.2492645f, 1.2533079f, 1.2573043f, 1.2612532f,
        1.2651547f, 1.2690086f, 1.2728148f, 1.2765728f, 1.280283f,
        1.2839448f, 1.2875584f, 1.2911235f, 1.2946401f, 1.2981077f,
        1.3015267f, 1.3048965f, 1.3082172f, 1.3114886f, 1.3147107f,
        1.3178834f, 1.3210064f, 1.3240796f, 1.327103f, 1.3300765f,
        1.3329998f, 1.335873f, 1.3386959f, 1.3414683f, 1.3441904f,
        1.3468617f, 1.3494823f, 1.3520522f, 1.3545711f, 1.3570391f,
        1.359456f, 1.3618215f, 1.364136f, 1.366399f, 1.3686106f,
        1.3707707f, 1.3728791f, 1.3749359f, 1.376941f, 1.3788941f,
        1.3807954f, 1.3826445f, 1.3844419f, 1.3861868f, 1.3878797f,
        1.3895204f, 1.3911088f, 1.3926446f, 1.3941282f, 1.3955592f,
        1.3969377f, 1.3982637f, 1.3995368f, 1.4007574f, 1.4019253f,
        1.4030403f, 1.4041026f, 1.4051119f, 1.4060683f, 1.4069718f,
        1.4078224f, 1.4086199f, 1.4093645f, 1.4100559f, 1.4106942f,
        1.4112794f, 1.4118116f, 1.4122906f, 1.4127163f, 1.4130889f,
        1.4134083f, 1.4136745f, 1.4138875f, 1.4140471f, 1.4141537f,
        1.4142069f, 1.4142069f, 1.4141537f, 1.4140471f, 1.4138875f,
        1.4136745f, 1.4134083f, 1.4130889f, 1.4127163f, 1.4122906f,
        1.4118116f, 1.4112794f, 1.4106942f, 1.4100559f, 1.4093645f,
        1.4086199f, 1.4078224f, 1.4069718f, 1.4060683f, 1.4051119f,
        1.4041026f, 1.4030403f, 1.4019252f, 1.4007574f, 1.3995368f,
        1.3982636f, 1.3969377f, 1.3955592f, 1.3941282f, 1.3926446f,
        1.3911088f, 1.3895204f, 1.3878797f, 1.3861868f, 1.3844417f,
        1.3826445f, 1.3807954f, 1.3788941f, 1.3769408f, 1.3749359f,
        1.3728791f, 1.3707707f, 1.3686106f, 1.3663989f, 1.364136f,
        1.3618215f, 1.3594558f, 1.357039f, 1.3545711f, 1.3520521f,
        1.3494823f, 1.3468616f, 1.3441902f, 1.3414683f, 1.3386959f,
        1.3358729f, 1.3329998f, 1.3300765f, 1.327103f, 1.3240796f,
        1.3210063f, 1.3178834f, 1.3147107f, 1.3114886f, 1.3082172f,
        1.3048965f, 1.3015265f, 1.2981077f, 1.29464f, 1.2911235f,
        1.2875584f, 1.2839448f, 1.280283f, 1.2765728f, 1.2728146f,
        1.2690085f, 1.2651547f, 1.2612532f, 1.2573042f, 1.2533079f,
        1.2492644f, 1.2451738f, 1.2410364f, 1.2368523f, 1.2326216f,
        1.2283444f, 1.2240211f, 1.2196516f, 1.2152362f, 1.2107751f,
        1.2062684f, 1.2017163f, 1.1971189f, 1.1924765f, 1.1877892f,
        1.1830571f, 1.1782805f, 1.1734595f, 1.1685944f, 1.1636853f,
        1.1587323f, 1.1537358f, 1.1486957f, 1.1436125f, 1.1384861f,
        1.133317f, 1.1281052f, 1.1228509f, 1.1175542f, 1.1122155f,
        1.106835f, 1.1014128f, 1.0959492f, 1.0904442f, 1.0848982f,
        1.0793114f, 1.0736839f, 1.0680159f, 1.0623078f, 1.0565598f,
        1.0507718f, 1.0449444f, 1.0390776f, 1.0331718f, 1.0272269f,
        1.0212435f, 1.0152215f, 1.0091614f, 1.0030632f, 0.99692726f,
        0.9907538f, 0.9845431f, 0.97829527f, 0.9720106f, 0.96568936f,
        0.95933175f, 0.952938f, 0.94650847f, 0.9400432f, 0.9335426f,
        0.9270068f, 0.92043614f, 0.9138308f, 0.9071911f, 0.90051717f,
        0.8938094f, 0.887068f, 0.88029313f, 0.87348515f, 0.86664426f,
        0.8597708f, 0.85286486f, 0.8459269f, 0.8389571f, 0.8319557f,
        0.8249229f, 0.8178591f, 0.81076455f, 0.8036394f, 0.79648405f,
        0.7892987f, 0.78208363f, 0.7748391f, 0.7675654f, 0.76026285f,
        0.75293165f, 0.7455721f, 0.73818445f, 0.73076904f, 0.7233261f,
        0.71585596f, 0.7083588f, 0.70083505f, 0.69328487f, 0.6857086f,
        0.6781065f, 0.6704789f, 0.662826f, 0.65514815f, 0.6474457f,
        0.63971883f, 0.6319679f, 0.62419313f, 0.6163949f, 0.60857344f,
        0.6007291f, 0.5928621f, 0.5849728f, 0.5770615f, 0.56912845f,
        0.561174f, 0.55319834f, 0.54520196f, 0.53718495f, 0.5291478f,
        0.5210907f, 0.51301396f, 0.5049179f, 0.49680287f, 0.48866913f,
        0.48051697f, 0.47234672f, 0.4641587f, 0.4559532f, 0.44773054f,
        0.439491f, 0.43123496f, 0.42296264f, 0.4146744f, 0.40637058f,
        0.3980514f, 0.3897173f, 0.3813685f, 0.37300533f, 0.36462814f,
        0.3562372f, 0.34783286f, 0.33941543f, 0.3309852f, 0.32254252f,
        0.3140877f, 0.30562106f, 0.2971429f, 0.28865355f, 0.28015333f,
        0.2716426f, 0.2631216f, 0.25459072f, 0.24605024f, 0.2375005f,
        0.22894181f, 0.22037452f, 0.21179892f, 0.20321535f, 0.19462413f,
        0.18602557f, 0.17742002f, 0.16880779f, 0.1601892f, 0.15156458f,
        0.14293425f, 0.13429855f, 0.12565778f, 0.117012285f, 0.108362384f,
        0.0997084f, 0.09105067f, 0.0823895f, 0.073725246f, 0.0650582f,
        0.056388713f, 0.047717102f, 0.03904369f, 0.030368812f, 0.02169279f,
        0.013015952f, 0.0043386226f,
    },
    // c128
    {
        1.0f, 0.99879545f, 0.9951847f, 0.9891765f, 0.98078525f,
        0.97003126f, 0.95694035f, 0.94154406f, 0.9238795f, 0.9039893f,
        0.88192123f, 0.8577286f, 0.8314696f, 0.8032075f, 0.77301043f,
        0.7409511f, 0.70710677f, 0.6715589f, 0.6343933f, 0.5956993f,
        0.5555702f, 0.5141027f, 0.4713967f, 0.42755505f, 0.3826834f,
        0.33688983f, 0.29028463f, 0.24298014f, 0.19509028f, 0.14673044f,
        0.0980171f, 0.04906763f, -4.371139e-08f, -0.04906772f, -0.098017186f,
        -0.14673053f, -0.19509037f, -0.24298023f, -0.29028472f, -0.3368899f,
        -0.3826835f, -0.42755514f, -0.47139677f, -0.5141028f, -0.5555703f,
        -0.59569937f, -0.63439333f, -0.671559f, -0.7071068f, -0.7409512f,
        -0.7730105f, -0.8032076f, -0.83146966f, -0.85772866f, -0.8819213f,
        -0.9039893f, -0.92387956f, -0.9415441f, -0.95694035f, -0.97003126f,
        -0.9807853f, -0.9891765f, -0.9951847f, -0.99879545f, -1.0f,
        -0.99879545f, -0.9951847f, -0.9891765f, -0.98078525f, -0.9700312f,
        -0.9569403f, -0.94154406f, -0.9238795f, -0.90398926f, -0.88192123f,
        -0.85772854f, -0.83146954f, -0.80320746f, -0.7730104f, -0.74095106f,
        -0.7071067f, -0.67155886f, -0.6343932f, -0.5956992f, -0.5555701f,
        -0.51410264f, -0.47139663f, -0.427555f, -0.3826833f, -0.33688974f,
        -0.29028457f, -0.24298006f, -0.1950902f, -0.14673035f, -0.098017015f,
        -0.049067546f, 1.3113417e-07f, 0.049067806f, 0.098017275f, 0.1467306f,
        0.19509046f, 0.24298032f, 0.2902848f, 0.33688998f, 0.38268358f,
        0.42755523f, 0.47139686f, 0.5141029f, 0.55557036f, 0.5956994f,
        0.6343934f, 0.6715591f, 0.7071069f, 0.74095124f, 0.77301055f,
        0.80320764f, 0.8314697f, 0.8577287f, 0.88192135f, 0.9039894f,
        0.9238796f, 0.9415441f, 0.9569404f, 0.9700313f, 0.9807853f,
        0.9891765f, 0.9951847f, 0.99879545f,
    },
    // s128
    {
        0.0f, 0.049067676f, 0.09801714f, 0.14673048f, 0.19509032f,
        0.24298018f, 0.2902847f, 0.33688986f, 0.38268346f, 0.4275551f,
        0.47139674f, 0.51410276f, 0.55557024f, 0.5956993f, 0.6343933f,
        0.671559f, 0.70710677f, 0.7409511f, 0.7730105f, 0.8032076f,
        0.83146966f, 0.8577286f, 0.8819213f, 0.9039893f, 0.92387956f,
        0.94154406f, 0.95694035f, 0.97003126f, 0.9807853f, 0.9891765f,
        0.9951847f, 0.99879545f, 1.0f, 0.99879545f, 0.9951847f,
        0.9891765f, 0.98078525f, 0.97003126f, 0.9569403f, 0.94154406f,
        0.9238795f, 0.90398926f, 0.88192123f, 0.8577286f, 0.8314696f,
        0.8032075f, 0.77301043f, 0.74095106f, 0.7071067f, 0.6715589f,
        0.6343932f, 0.59569925f, 0.5555702f, 0.5141027f, 0.47139668f,
        0.42755502f, 0.38268337f, 0.33688977f, 0.2902846f, 0.24298011f,
        0.19509023f, 0.1467304f, 0.09801706f, 0.049067587f, -8.742278e-08f,
        -0.04906776f, -0.09801723f, -0.14673057f, -0.19509041f, -0.24298027f,
        -0.29028478f, -0.33688995f, -0.38268352f, -0.42755517f, -0.47139683f,
        -0.5141028f, -0.5555703f, -0.59569937f, -0.6343934f, -0.67155904f,
        -0.7071068f, -0.7409512f, -0.77301055f, -0.8032076f, -0.83146966f,
        -0.85772866f, -0.8819213f, -0.9039893f, -0.92387956f, -0.9415441f,
        -0.95694035f, -0.97003126f, -0.9807853f, -0.9891765f, -0.9951847f,
        -0.99879545f, -1.0f, -0.99879545f, -0.9951847f, -0.9891765f,
        -0.98078525f, -0.9700312f, -0.9569403f, -0.941544f, -0.9238795f,
        -0.90398926f, -0.8819212f, -0.85772854f, -0.83146954f, -0.80320746f,
        -0.7730104f, -0.740951f, -0.70710665f, -0.67155886f, -0.63439316f,
        -0.5956992f, -0.5555701f, -0.5141026f, -0.4713966f, -0.42755494f,
        -0.38268328f, -0.33688968f, -0.2902845f, -0.24298002f, -0.19509016f,
        -0.1467303f, -0.09801697f, -0.0490675f,
    },
    // c512
    {
        1.0f, 0.9999247f, 0.9996988f, 0.99932235f, 0.99879545f,
        0.9981181f, 0.99729043f, 0.9963126f, 0.9951847f, 0.993907f,
        0.99247956f, 0.99090266f, 0.9891765f, 0.9873014f, 0.98527765f,
        0.9831055f, 0.98078525f, 0.9783174f, 0.9757021f, 0.97293997f,
        0.97003126f, 0.96697646f, 0.96377605f, 0.9604305f, 0.95694035f,
        0.953306f, 0.94952816f, 0.9456073f, 0.94154406f, 0.937339f,
        0.9329928f, 0.9285061f, 0.9238795f, 0.9191139f, 0.9142097f,
        0.909168f, 0.9039893f, 0.8986745f, 0.8932243f, 0.88763964f,
        0.88192123f, 0.8760701f, 0.87008697f, 0.86397284f, 0.8577286f,
        0.8513552f, 0.8448536f, 0.8382247f, 0.8314696f, 0.8245893f,
        0.8175848f, 0.81045717f, 0.8032075f, 0.79583687f, 0.7883464f,
        0.7807372f, 0.77301043f, 0.76516724f, 0.7572088f, 0.7491364f,
        0.7409511f, 0.7326543f, 0.7242471f, 0.7157308f, 0.70710677f,
        0.69837624f, 0.6895405f, 0.680601f, 0.6715589f, 0.66241574f,
        0.65317285f, 0.64383155f, 0.6343933f, 0.62485945f, 0.6152316f,
        0.605511f, 0.5956993f, 0.58579785f, 0.57580817f, 0.56573176f,
        0.5555702f, 0.545325f, 0.5349976f, 0.52458966f, 0.5141027f,
        0.50353837f, 0.49289817f, 0.48218375f, 0.4713967f, 0.4605387f,
        0.4496113f, 0.43861622f, 0.42755505f, 0.41642952f, 0.40524128f,
        0.393992f, 0.3826834f, 0.37131718f, 0.359895f, 0.34841865f,
        0.33688983f, 0.32531026f, 0.31368172f, 0.30200592f, 0.29028463f,
        0.27851966f, 0.26671273f, 0.25486562f, 0.24298014f, 0.23105808f,
        0.2191012f, 0.20711134f, 0.19509028f, 0.18303984f, 0.17096186f,
        0.1588581f, 0.14673044f, 0.13458067f, 0.12241063f, 0.11022217f,
        0.0980171f, 0.08579727f, 0.07356452f, 0.061320696f, 0.04906763f,
        0.03680718f, 0.024541186f, 0.012271495f,
    },
    // s512
    {
        0.0f, 0.012271538f, 0.024541229f, 0.036807224f, 0.049067676f,
        0.061320737f, 0.07356457f, 0.08579732f, 0.09801714f, 0.11022221f,
        0.12241068f, 0.13458072f, 0.14673048f, 0.15885815f, 0.17096189f,
        0.18303989f, 0.19509032f, 0.20711139f, 0.21910125f, 0.23105812f,
        0.24298018f, 0.25486568f, 0.26671275f, 0.2785197f, 0.2902847f,
        0.30200595f, 0.31368175f, 0.3253103f, 0.33688986f, 0.34841868f,
        0.35989505f, 0.3713172f, 0.38268346f, 0.39399204f, 0.4052413f,
        0.41642958f, 0.4275551f, 0.43861625f, 0.44961134f, 0.46053872f,
        0.47139674f, 0.48218378f, 0.4928982f, 0.50353837f, 0.51410276f,
        0.5245897f, 0.53499764f, 0.545325f, 0.55557024f, 0.5657318f,
        0.5758082f, 0.58579785f, 0.5956993f, 0.60551107f, 0.61523163f,
        0.6248595f, 0.6343933f, 0.64383155f, 0.65317285f, 0.6624158f,
        0.671559f, 0.680601f, 0.68954057f, 0.69837624f, 0.70710677f,
        0.71573085f, 0.7242471f, 0.7326543f, 0.7409511f, 0.7491364f,
        0.7572089f, 0.7651673f, 0.7730105f, 0.7807372f, 0.78834647f,
        0.7958369f, 0.8032076f, 0.8104572f, 0.8175848f, 0.8245893f,
        0.83146966f, 0.8382247f, 0.8448536f, 0.8513552f, 0.8577286f,
        0.86397284f, 0.870087f, 0.8760701f, 0.8819213f, 0.88763964f,
        0.8932243f, 0.8986745f, 0.9039893f, 0.909168f, 0.9142098f,
        0.9191139f, 0.92387956f, 0.9285061f, 0.9329928f, 0.937339f,
        0.94154406f, 0.94560736f, 0.9495282f, 0.9533061f, 0.95694035f,
        0.9604305f, 0.96377605f, 0.96697646f, 0.97003126f, 0.97293997f,
        0.97570217f, 0.9783174f, 0.9807853f, 0.9831055f, 0.98527765f,
        0.9873014f, 0.9891765f, 0.99090266f, 0.99247956f, 0.993907f,
        0.9951847f, 0.9963126f, 0.99729043f, 0.9981181f, 0.99879545f,
        0.9993224f, 0.9996988f, 0.9999247f,
    },
    // T1
    {
        -1.4185456f, 1.4357401f, -1.4527183f, 1.4694778f, -1.4860159f,
        1.5023303f, -1.5184184f, 1.5342778f, -1.5499063f, 1.5653012f,
        -1.5804604f, 1.5953817f, -1.6100627f, 1.6245012f, -1.638695f,
        1.6526421f, -1.6663404f, 1.6797876f, -1.6929818f, 1.7059212f,
        -1.7186036f, 1.7310272f, -1.7431902f, 1.7550906f, -1.7667267f,
        1.7780967f, -1.789199f, 1.8000318f, -1.8105935f, 1.8208826f,
        -1.8308975f, 1.8406366f, -1.8500985f, 1.8592818f, -1.8681852f,
        1.8768071f, -1.8851464f, 1.8932018f, -1.9009721f, 1.9084562f,
        -1.9156529f, 1.9225609f, -1.9291795f, 1.9355077f, -1.9415443f,
        1.9472885f, -1.9527395f, 1.9578964f, -1.9627584f, 1.9673249f,
        -1.971595f, 1.9755683f, -1.979244f, 1.9826217f, -1.9857008f,
        1.9884809f, -1.9909616f, 1.9931422f, -1.9950229f, 1.9966031f,
        -1.9978826f, 1.9988612f, -1.9995388f, 1.9999152f, -1.9999906f,
        1.9997647f, -1.9992377f, 1.9984095f, -1.9972805f, 1.9958506f,
        -1.9941201f, 1.9920894f, -1.9897586f, 1.9871283f, -1.9841986f,
        1.9809701f, -1.9774433f, 1.9736187f, -1.969497f, 1.9650786f,
        -1.9603642f, 1.9553547f, -1.9500507f, 1.944453f, -1.9385625f,
        1.93238f, -1.9259065f, 1.919143f, -1.9120905f, 1.90475f,
        -1.8971226f, 1.8892096f, -1.8810121f, 1.8725313f, -1.8637685f,
        1.854725f, -1.8454022f, 1.8358015f, -1.8259244f, 1.8157722f,
        -1.8053466f, 1.7946491f, -1.7836814f, 1.7724451f, -1.7609417f,
        1.7491733f, -1.7371414f, 1.7248479f, -1.7122946f, 1.6994835f,
        -1.6864164f, 1.6730955f, -1.6595224f, 1.6456995f, -1.6316288f,
        1.6173123f, -1.6027523f, 1.587951f, -1.5729104f, 1.5576329f,
        -1.542121f, 1.5263767f, -1.5104027f, 1.4942012f, -1.4777746f,
        1.4611255f, -1.4442563f, 1.4271697f,
    },
    // T2
    {
        -1.4098681f, 1.3923542f, -1.3746307f, 1.3567001f, -1.3385652f,
        1.3202287f, -1.3016933f, 1.282962f, -1.2640375f, 1.2449225f,
        -1.2256202f, 1.2061332f, -1.1864645f, 1.1666173f, -1.1465943f,
        1.1263987f, -1.1060334f, 1.0855016f, -1.0648062f, 1.0439506f,
        -1.0229377f, 1.0017707f, -0.98045295f, 0.9589875f, -0.93737763f,
        0.9156266f, -0.8937377f, 0.8717141f, -0.84955937f, 0.8272766f,
        -0.8048693f, 0.78234076f, -0.7596944f, 0.73693365f, -0.7140619f,
        0.69108266f, -0.66799927f, 0.6448153f, -0.6215343f, 0.5981596f,
        -0.5746949f, 0.5511436f, -0.52750933f, 0.5037956f, -0.480006f,
        0.45614412f, -0.43221357f, 0.4082179f, -0.38416076f, 0.36004576f,
        -0.33587655f, 0.31165677f, -0.28739002f, 0.26308003f, -0.23873039f,
        0.21434481f, -0.18992695f, 0.1654805f, -0.1410091f, 0.116516486f,
        -0.092006326f, 0.0674823f, -0.04294812f, 0.018407466f, 0.0061359573f,
        -0.030678457f, 0.05521634f, -0.0797459f, 0.104263455f, -0.12876531f,
        0.15324777f, -0.17770715f, 0.20213978f, -0.22654195f, 0.25091f,
        -0.2752403f, 0.29952914f, -0.32377285f, 0.3479678f, -0.37211037f,
        0.39619687f, -0.42022374f, 0.44418728f, -0.46808398f, 0.49191016f,
        -0.51566225f, 0.5393367f, -0.5629299f, 0.58643836f, -0.6098585f,
        0.6331868f, -0.65641975f, 0.6795538f, -0.7025856f, 0.7255115f,
        -0.7483282f, 0.77103215f, -0.79362005f, 0.8160884f, -0.83843386f,
        0.86065304f, -0.8827426f, 0.90469927f, -0.92651963f, 0.94820046f,
        -0.96973854f, 0.9911306f, -1.0123733f, 1.0334637f, -1.0543983f,
        1.0751742f, -1.0957882f, 1.1162372f, -1.136518f, 1.1566277f,
        -1.1765631f, 1.1963215f, -1.2158996f, 1.2352947f, -1.2545037f,
        1.2735238f, -1.2923521f, 1.3109858f, -1.329422f, 1.347658f,
        -1.3656912f, 1.3835186f, -1.4011376f,
    },
    // E1
    {
        -0.0013852984f, 0.00140209f, -0.0014186702f, 0.0014350369f, -0.0014511874f,
        0.0014671194f, -0.0014828305f, 0.0014983182f, -0.0015135803f, 0.0015286144f,
        -0.0015434184f, 0.00155799f, -0.0015723269f, 0.001586427f, -0.0016002881f,
        0.0016139083f, -0.0016272855f, 0.0016404176f, -0.0016533026f, 0.0016659386f,
        -0.0016783238f, 0.0016904563f, -0.0017023341f, 0.0017139557f, -0.0017253191f,
        0.0017364225f, -0.0017472646f, 0.0017578435f, -0.0017681577f, 0.0017782056f,
        -0.0017879858f, 0.0017974967f, -0.0018067368f, 0.0018157049f, -0.0018243996f,
        0.0018328194f, -0.0018409633f, 0.0018488299f, -0.0018564181f, 0.0018637268f,
        -0.0018707548f, 0.0018775009f, -0.0018839644f, 0.0018901442f, -0.0018960393f,
        0.0019016489f, -0.0019069721f, 0.0019120082f, -0.0019167563f, 0.0019212157f,
        -0.0019253858f, 0.0019292659f, -0.0019328555f, 0.001936154f, -0.001939161f,
        0.0019418759f, -0.0019442984f, 0.001946428f, -0.0019482645f, 0.0019498077f,
        -0.0019510572f, 0.0019520129f, -0.0019526746f, 0.0019530422f, -0.0019531158f,
        0.0019528952f, -0.0019523805f, 0.0019515718f, -0.0019504692f, 0.0019490728f,
        -0.0019473829f, 0.0019453998f, -0.0019431236f, 0.0019405549f, -0.0019376939f,
        0.0019345412f, -0.001931097f, 0.001927362f, -0.0019233369f, 0.0019190221f,
        -0.0019144182f, 0.0019095261f, -0.0019043464f, 0.0018988799f, -0.0018931275f,
        0.0018870898f, -0.0018807681f, 0.001874163f, -0.0018672759f, 0.0018601074f,
        -0.0018526588f, 0.0018449313f, -0.0018369259f, 0.0018286438f, -0.0018200864f,
        0.0018112549f, -0.0018021506f, 0.0017927749f, -0.0017831293f, 0.001773215f,
        -0.0017630338f, 0.001752587f, -0.0017418764f, 0.0017309034f, -0.0017196697f,
        0.001708177f, -0.0016964271f, 0.0016844218f, -0.0016721627f, 0.0016596519f,
        -0.001646891f, 0.0016338823f, -0.0016206274f, 0.0016071284f, -0.0015933875f,
        0.0015794066f, -0.0015651878f, 0.0015507333f, -0.0015360453f, 0.0015211259f,
        -0.0015059776f, 0.0014906023f, -0.0014750026f, 0.0014591808f, -0.0014431393f,
        0.0014268804f, -0.0014104065f, 0.0013937204f,
    },
    // E2
    {
        0.0013768243f, -0.001359721f, 0.0013424128f, -0.0013249024f, 0.0013071926f,
        -0.0012892858f, 0.0012711849f, -0.0012528925f, 0.0012344116f, -0.0012157446f,
        0.0011968947f, -0.0011778645f, 0.0011586568f, -0.0011392747f, 0.001119721f,
        -0.0010999987f, 0.0010801108f, -0.0010600601f, 0.0010398498f, -0.001019483f,
        0.0009989626f, -0.0009782917f, 0.0009574736f, -0.0009365112f, 0.00091540784f,
        -0.0008941666f, 0.0008727907f, -0.0008512833f, 0.0008296478f, -0.0008078873f,
        0.00078600517f, -0.00076400465f, 0.00074188906f, -0.00071966177f, 0.0006973261f,
        -0.0006748854f, 0.00065234303f, -0.00062970247f, 0.0006069671f, -0.00058414025f,
        0.00056122546f, -0.00053822616f, 0.00051514583f, -0.0004919879f, 0.00046875587f,
        -0.00044545325f, 0.00042208357f, -0.0003986503f, 0.000375157f, -0.0003516072f,
        0.00032800445f, -0.00030435232f, 0.00028065432f, -0.0002569141f, 0.00023313514f,
        -0.00020932111f, 0.00018547554f, -0.00016160205f, 0.0001377042f, -0.00011378563f,
        8.984993e-05f, -6.5900684e-05f, 4.1941523e-05f, -1.797604e-05f, -5.992146e-06f,
        2.995943e-05f, -5.3922206e-05f, 7.787686e-05f, -0.00010181978f, 0.00012574738f,
        -0.00014965603f, 0.00017354214f, -0.00019740213f, 0.00022123237f, -0.0002450293f,
        0.00026878936f, -0.00029250892f, 0.00031618442f, -0.0003398123f, 0.00036338903f,
        -0.000386911f, 0.00041037475f, -0.00043377664f, 0.00045711326f, -0.00048038102f,
        0.0005035764f, -0.000526696f, 0.00054973626f, -0.0005726937f, 0.00059556495f,
        -0.0006183465f, 0.0006410349f, -0.00066362676f, 0.0006861187f, -0.0007085073f,
        0.00073078927f, -0.0007529611f, 0.0007750196f, -0.0007969613f, 0.00081878307f,
        -0.0008404815f, 0.0008620533f, -0.0008834954f, 0.0009048043f, -0.000925977f,
        0.0009470103f, -0.00096790097f, 0.0009886458f, -0.0010092419f, 0.0010296858f,
        -0.0010499748f, 0.0010701057f, -0.0010900754f, 0.0011098809f, -0.0011295192f,
        0.0011489874f, -0.0011682827f, 0.0011874019f, -0.0012063425f, 0.0012251013f,
        -0.0012436756f, 0.0012620626f, -0.0012802596f, 0.0012982637f, -0.0013160723f,
        0.0013336828f, -0.0013510924f, 0.0013682984f,
    },
};
// clang-format on

namespace {

// Pi is widened from the single-precision constant, not taken as a full long double pi, so every
// table the Fill functions compute follows kPi. For example, a cosine at a quarter period comes
// out as a tiny nonzero value instead of exactly zero, as the written-out c128 and s128 tables
// show.
constexpr long double kPiExt = static_cast<long double>(kPi);
// sqrt(2) to long double precision, used by the window and twiddle formulas.
constexpr long double kSqrt2 = 1.41421356237309504880168872420969808L;

// alpha = pi (4j + 1) / 1024 for the twiddles of both transforms.
long double Alpha(int j) {
    // Evaluated in long double; only the callers round to float. Example: j = 0 gives pi/1024 and
    // j = 127 gives 509 pi/1024, so the 128 angles step by pi/256.
    return kPiExt * static_cast<long double>(4 * j + 1) / 1024.0L;
}

// The butterfly of both FFTs; its operation order is part of the decoder's output.
inline void Butterfly(float& pr, float& pi, float& qr, float& qi, float wr, float wi) {
    // t is q times the twiddle as complex numbers; p then becomes p + t and q becomes p - t. t is
    // taken before q is overwritten, and q is written before p, because both new values need the
    // old p.
    const float tr = qr * wr - qi * wi;
    const float ti = qr * wi + qi * wr;
    qr = pr - tr;
    qi = pi - ti;
    pr += tr;
    pi += ti;
}

// The twiddles of the 128-point FFT laid out by stage: stage len uses entries len .. 2 len - 1,
// so that every stage reads them in order (and from len 4 on, in aligned groups of four).
struct TStageTwiddles {
    // Entry len + k holds the twiddle of c128/s128 index k * 128 / (2 len); for example, len 4 and
    // k 3 read index 48. Index 0 is never read, because the first stage (len 1) keeps its one
    // twiddle at index 1.
    alignas(16) float wr[kHalf];
    alignas(16) float wiForward[kHalf]; // direction +1: -sin
    alignas(16) float wiInverse[kHalf]; // direction -1: +sin
};

constexpr TStageTwiddles MakeStageTwiddles() {
    TStageTwiddles t{};
    // The seven stages len = 1, 2, ..., 64 fill 1 + 2 + ... + 64 = 127 entries, at indices 1 to
    // 127.
    for (int len = 1; len < kHalf; len <<= 1) {
        for (int k = 0; k < len; ++k) {
            // This is the same index ComplexFft computes with n = 128, so each butterfly gets the
            // same twiddle value on both paths. Example: len 2 gives indices 0 and 32.
            const int index = k * kHalf / (2 * len);
            t.wr[len + k] = TransformTables.c128[index];
            // The multiplication by -1.0f matches ComplexFft's sign factor, so both paths hold
            // identical twiddles: direction +1 uses -sin and direction -1 uses +sin.
            t.wiForward[len + k] = -1.0f * TransformTables.s128[index];
            t.wiInverse[len + k] = 1.0f * TransformTables.s128[index];
        }
    }
    return t;
}

// Built at compile time, so no twiddle is computed at run time.
constexpr TStageTwiddles kStageTwiddles = MakeStageTwiddles();

// After the bit-reversal, points 4m .. 4m + 3 form the groups of the first two stages; point
// 4m + k comes from input point index[k][m]. Holding the groups as four rows of 32 lets those
// two stages run on whole vectors.
struct TQuadSource {
    // Row k lists, for each group m, the input point that lands at 4m + k after the bit reversal.
    // The values are at most 127, so uint8_t holds them.
    uint8_t index[4][kHalf / 4];
};

constexpr TQuadSource MakeQuadSource() {
    TQuadSource q{};
    for (int p = 0; p < kHalf; ++p) {
        int reversed = 0;
        // Reverses the seven bits of p: bit 1 maps to 64, bit 2 to 32, and so on up to bit 64,
        // which maps to 1. Example: p = 5 (bits 1 and 4) gives 64 + 16 = 80.
        for (int bit = 1, mirror = kHalf / 2; bit < kHalf; bit <<= 1, mirror >>= 1) {
            reversed |= (p & bit) != 0 ? mirror : 0;
        }
        // Bit reversal is its own inverse, so position p after the reordering holds input
        // bitrev(p). This is the same placement that ComplexFft's swap loop produces. Example: p =
        // 1 stores 64 in row 1, column 0.
        q.index[p % 4][p / 4] = static_cast<uint8_t>(reversed);
    }
    return q;
}

// A compile-time constant, so the gather loop reads its indices from a table instead of reversing
// bits at run time.
constexpr TQuadSource kQuadSource = MakeQuadSource();

struct TQuads {
    // re[k][m] and im[k][m] hold point 4m + k.
    float re[4][kHalf / 4];
    float im[4][kHalf / 4];
};

// Any positive Direction selects the -sin twiddles (forward); any other value selects the +sin
// ones.
template <int Direction> const float* StageWi() {
    return Direction > 0 ? kStageTwiddles.wiForward : kStageTwiddles.wiInverse;
}

// One stage: the butterflies (p, p + Len) in each block of 2 Len points. The butterflies of a
// stage touch disjoint points, so running them in any order leaves every result as it was. The
// twiddles are named directly, not through a pointer, so that the compiler sees that the stores
// cannot reach them.
template <int Direction, int Len> void Stage(TComplex128& v) {
    // Fft128Of calls this only with Len = 64: one block, pairing points k and k + 64 with twiddle
    // entry 64 + k, which is c128/s128 index k.
    const float* wr = kStageTwiddles.wr + Len;
    const float* wi = StageWi<Direction>() + Len;
    for (int p = 0; p < kHalf; p += 2 * Len) {
        for (int k = 0; k < Len; ++k) {
            Butterfly(v.re[p + k], v.im[p + k], v.re[p + Len + k], v.im[p + Len + k], wr[k], wi[k]);
        }
    }
}

// Stages Len and 2 Len in one pass: points a, b = a + Len, c = a + 2 Len and d = c + Len meet
// only each other in the two stages, so each group runs both while it is in registers.
template <int Direction, int Len> void TwoStages(TComplex128& v) {
    // wr1/wi1 are the twiddles of stage Len, and wr2/wi2 are those of stage 2 Len. In stage 2 Len,
    // a and b sit at offsets k and Len + k of their block, so they take wr2[k] and wr2[Len + k].
    const float* wr1 = kStageTwiddles.wr + Len;
    const float* wi1 = StageWi<Direction>() + Len;
    const float* wr2 = kStageTwiddles.wr + 2 * Len;
    const float* wi2 = StageWi<Direction>() + 2 * Len;
    float* re = v.re;
    float* im = v.im;
    for (int p = 0; p < kHalf; p += 4 * Len) {
        for (int k = 0; k < Len; ++k) {
            const int a = p + k;
            const int b = a + Len;
            const int c = a + 2 * Len;
            const int d = c + Len;
            // Both stage-Len butterflies must run before the stage-2-Len ones, which read their
            // results. Example: Len = 4, p = 0, k = 1 gives a = 1, b = 5, c = 9, d = 13. Stage 4
            // pairs (1, 5) and (9, 13). Stage 8 pairs (1, 9) with entry 9 and (5, 13) with entry
            // 13.
            Butterfly(re[a], im[a], re[b], im[b], wr1[k], wi1[k]);
            Butterfly(re[c], im[c], re[d], im[d], wr1[k], wi1[k]);
            Butterfly(re[a], im[a], re[c], im[c], wr2[k], wi2[k]);
            Butterfly(re[b], im[b], re[d], im[d], wr2[Len + k], wi2[Len + k]);
        }
    }
}

template <int Direction> void Fft128Of(const TComplex128& in, TComplex128& out) {
    // Each of the four rows holds 32 points.
    constexpr int kRow = kHalf / 4;
    const float* wi = StageWi<Direction>();
    // Gathered four at a time, so that the compiler builds whole vectors to store: the stages
    // read them back as vectors, which single stores still on their way could not feed.
    TQuads q;
    // Every read of `in` happens in this loop, before anything is written to `out`.
    for (int k = 0; k < 4; ++k) {
        const uint8_t* from = kQuadSource.index[k];
        for (int m = 0; m < kRow; m += 4) {
            q.re[k][m] = in.re[from[m]];
            q.re[k][m + 1] = in.re[from[m + 1]];
            q.re[k][m + 2] = in.re[from[m + 2]];
            q.re[k][m + 3] = in.re[from[m + 3]];
            q.im[k][m] = in.im[from[m]];
            q.im[k][m + 1] = in.im[from[m + 1]];
            q.im[k][m + 2] = in.im[from[m + 2]];
            q.im[k][m + 3] = in.im[from[m + 3]];
        }
    }
    // Stage 1 pairs points 4m and 4m + 1, 4m + 2 and 4m + 3; stage 2 pairs 4m and 4m + 2 (its
    // twiddle 0), 4m + 1 and 4m + 3 (its twiddle 1).
    for (int m = 0; m < kRow; ++m) {
        // Stage 1 uses twiddle entry 1 (index 0). Stage 2 uses entries 2 and 3 (indices 0 and 32).
        // The full butterfly runs even where the twiddle is 1, just as ComplexFft has no special
        // case for it.
        Butterfly(q.re[0][m], q.im[0][m], q.re[1][m], q.im[1][m], kStageTwiddles.wr[1], wi[1]);
        Butterfly(q.re[2][m], q.im[2][m], q.re[3][m], q.im[3][m], kStageTwiddles.wr[1], wi[1]);
        Butterfly(q.re[0][m], q.im[0][m], q.re[2][m], q.im[2][m], kStageTwiddles.wr[2], wi[2]);
        Butterfly(q.re[1][m], q.im[1][m], q.re[3][m], q.im[3][m], kStageTwiddles.wr[3], wi[3]);
    }
    // Written back in natural order: row k, column m goes to point 4m + k. The real and imaginary
    // parts are stored in separate loops.
    for (int m = 0; m < kRow; ++m) {
        out.re[4 * m] = q.re[0][m];
        out.re[4 * m + 1] = q.re[1][m];
        out.re[4 * m + 2] = q.re[2][m];
        out.re[4 * m + 3] = q.re[3][m];
    }
    for (int m = 0; m < kRow; ++m) {
        out.im[4 * m] = q.im[0][m];
        out.im[4 * m + 1] = q.im[1][m];
        out.im[4 * m + 2] = q.im[2][m];
        out.im[4 * m + 3] = q.im[3][m];
    }
    // Stages 4 and 8, then 16 and 32, then 64 complete the seven stages of the 128-point
    // transform. No stage scales, so neither direction divides by 128.
    TwoStages<Direction, 4>(out);
    TwoStages<Direction, 16>(out);
    Stage<Direction, 64>(out);
}

// The window in the orders the two transforms read it: w[2i], w[255 - 2i], w[511 - 2i] and
// w[256 + 2i] for i = 0..127.
struct TWindowParts {
    float even[kHalf];
    float oddDown[kHalf];
    float upperOddDown[kHalf];
    float upperEven[kHalf];
};

constexpr TWindowParts MakeWindowParts() {
    TWindowParts t{};
    const float* w = TransformTables.window;
    for (int i = 0; i < kHalf; ++i) {
        // Example: i = 0 reads w[0], w[255], w[511] and w[256]; i = 127 reads w[254], w[1], w[257]
        // and w[510].
        t.even[i] = w[2 * i];
        t.oddDown[i] = w[255 - 2 * i];
        t.upperOddDown[i] = w[511 - 2 * i];
        t.upperEven[i] = w[256 + 2 * i];
    }
    return t;
}

// Built at compile time, so the transforms read four contiguous arrays instead of striding and
// reversing through the window.
constexpr TWindowParts kWindowParts = MakeWindowParts();

// Working space of one transform, a local whole: no store into one part can reach another,
// which is what lets the compiler vectorise every loop over it.
struct TInverseWork {
    float even[kHalf]; // X[2i]
    float odd[kHalf];  // X[2i + 1]
    // pre is the FFT input after the pre-twiddle; spectrum is the FFT output.
    TComplex128 pre;
    TComplex128 spectrum;
    float first[kHalf];  // output 2i
    float second[kHalf]; // output 255 - 2i
};

// Sized for 512 input samples split into even and odd halves. first and second collect the two
// coefficient halves that Interleave merges.
struct TForwardWork {
    float even[kSamples]; // x[2j]
    float odd[kSamples];  // x[2j + 1]
    TComplex128 pre;
    TComplex128 spectrum;
    float first[kHalf];  // X[2i]
    float second[kHalf]; // X[255 - 2i]
};

// Writes first[m] to 2m and second[127 - m] to 2m + 1.
void Interleave(const float* first, const float* second, float* out) {
    // Values are gathered into a local buffer and copied once, so every read of first and second
    // happens before out is written. Example: m = 0 writes first[0] to position 0, and writes
    // second[127], which stands for position 255 - 254 = 1, to position 1.
    float both[kSamples];
    for (int m = 0; m < kHalf; ++m) {
        both[2 * m] = first[m];
        both[2 * m + 1] = second[kHalf - 1 - m];
    }
    std::memcpy(out, both, sizeof(both));
}

// The float-to-sample step in a form that vectorises: selects the processor has as minimum and
// maximum instructions, no branches. Adding a half with v's sign rounds as the branches did (for
// -0 the sum is -0.5 instead of 0.5; both truncate to 0); clamping before truncation gives what
// saturating after it gave.
inline int16_t ToSample(float v) {
    // Rounds half away from zero: 2.5 becomes 3.0 and truncates to 3; -2.5 becomes -3.0 and
    // truncates to -3; 2.4 becomes 2.9 and truncates to 2.
    float r = v + std::copysign(0.5f, v);
    // Clamping happens in float, before any integer conversion. Example: 40000.0 gives 32767,
    // -40000.0 gives -32768, and infinities clamp the same way.
    r = r > -32768.0f ? r : -32768.0f;
    r = r < 32767.0f ? r : 32767.0f;
    // A NaN fails both comparisons and leaves r at -32768 from the first select; this line
    // replaces that with 0.
    r = v == v ? r : 0.0f; // NaN
    // r now lies in -32768 to 32767, so truncating to int32_t gives a value that fits int16_t
    // unchanged.
    return static_cast<int16_t>(static_cast<int32_t>(r));
}

// The inverse transform up to its two output halves, which go to `finish` (first: outputs 2i,
// second: outputs 255 - 2i); `overlap` takes the part the next frame adds. The working space
// stays a local of this function, so that its loops vectorise.
template <class TFinish>
void InverseHalves(const float X[kSamples], float overlap[kHalf], TFinish finish) {
    const TTransformTables& t = TransformTables;
    const TWindowParts& w = kWindowParts;
    TInverseWork work;
    // X is split into even- and odd-indexed coefficients, so the pre-twiddle loop reads contiguous
    // arrays in both directions.
    for (int i = 0; i < kHalf; ++i) {
        work.even[i] = X[2 * i];
        work.odd[i] = X[2 * i + 1];
    }
    for (int i = 0; i < kHalf; ++i) {
        // a walks odd from its top end: i = 0 reads X[255] and i = 127 reads X[1].
        const float a = work.odd[kHalf - 1 - i]; // X[255 - 2i]
        const float c = work.even[i];
        // T1 and T2 come from FillInverseTwiddles, whose alternating signs carry the per-index
        // sign, so this loop applies none of its own.
        work.pre.re[i] = -(a * t.T1[i] + c * t.T2[i]);
        work.pre.im[i] = c * t.T1[i] - a * t.T2[i];
    }
    // Direction +1, so the FFT uses the -sin twiddles.
    Fft128Of<1>(work.pre, work.spectrum);
    for (int i = 0; i < kHalf; ++i) {
        const float r = work.spectrum.re[i];
        const float q = work.spectrum.im[i];
        // Multiplies (r + i q) by cos - i sin of the angle 2 pi i / 512, taken from c512 and s512.
        const float re = r * t.c512[i] + q * t.s512[i];
        const float im = q * t.c512[i] - r * t.s512[i];
        // This is the overlap-add. The frame's re is combined with the im part that the previous
        // call left in overlap[i], weighted by the window pair w[2i] and w[255 - 2i]. overlap[i]
        // is read here before it is replaced two lines below, so each output depends on the
        // previous call's coefficients through this buffer.
        work.first[i] = w.oddDown[i] * overlap[i] + w.even[i] * re;
        work.second[i] = w.even[i] * overlap[i] - w.oddDown[i] * re;
        overlap[i] = im;
    }
    // first and second live in `work`, so finish can use them only during this call.
    finish(work.first, work.second);
}

struct TSampleHalves {
    // Holds the converted halves in the order of the work arrays, before the interleave.
    int16_t first[kHalf];
    int16_t second[kHalf];
};

} // namespace

// An in-place radix-2 transform of n points, where n is taken to be a power of two. cosTable and
// sinTable hold cos and sin of 2 pi j / n, and the largest index read is below n / 2. A positive
// direction uses -sin twiddles; any other value uses +sin. There is no scaling in either
// direction.
void ComplexFft(float* re, float* im, const float* cosTable, const float* sinTable, int n,
                int direction) {
    // j counts i in bit-reversed order: the inner loop clears j's set top bits, and the next line
    // sets the first clear one, like adding 1 from the top end. Example: for n = 8, i = 1 to 7
    // give j = 4, 2, 6, 1, 5, 3, 7.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swapping only when i < j exchanges each pair once, since a second swap would undo it;
        // points with i == j stay where they are.
        if (i < j) {
            const float tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const float ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
    }
    const float sign = direction > 0 ? -1.0f : 1.0f;
    // Stage len joins points p and p + len, and the twiddle index k * n / (2 len) steps through
    // the table at a stride of n / (2 len). The twiddle loop sits outside the block loop here,
    // unlike in Stage. The butterflies of a stage are disjoint, so that order does not change the
    // values.
    for (int len = 1; len < n; len <<= 1) {
        for (int k = 0; k < len; ++k) {
            const int index = k * n / (2 * len);
            const float wr = cosTable[index];
            const float wi = sign * sinTable[index];
            for (int p = k; p < n; p += 2 * len) {
                Butterfly(re[p], im[p], re[p + len], im[p + len], wr, wi);
            }
        }
    }
}

// Turns the run-time direction into the template argument. A positive direction gives the -sin
// twiddles; zero or negative gives the +sin ones.
void Fft128(const TComplex128& in, TComplex128& out, int direction) {
    if (direction > 0) {
        Fft128Of<1>(in, out);
    } else {
        Fft128Of<-1>(in, out);
    }
}

void InverseMdct(const float X[kSamples], float overlap[kHalf], float out[kSamples]) {
    // Float output: 256 values in natural order, produced through Interleave. overlap is updated
    // as in InverseHalves.
    InverseHalves(X, overlap, [out](const float* first, const float* second) {
        Interleave(first, second, out);
    });
}

void InverseMdctSamples(const float X[kSamples], float overlap[kHalf], int16_t out[kSamples]) {
    // The same transform as InverseMdct, but every value passes through ToSample. Outputs are
    // therefore rounded half away from zero, clamped to -32768 to 32767, and NaN becomes 0.
    InverseHalves(X, overlap, [out](const float* first, const float* second) {
        TSampleHalves halves;
        // All 256 values are converted before any is stored. The store loop then uses the same
        // mapping as Interleave: out[2m] from first[m] and out[2m + 1] from second[127 - m].
        for (int i = 0; i < kHalf; ++i) {
            halves.first[i] = ToSample(first[i]);
            halves.second[i] = ToSample(second[i]);
        }
        for (int m = 0; m < kHalf; ++m) {
            out[2 * m] = halves.first[m];
            out[2 * m + 1] = halves.second[kHalf - 1 - m];
        }
    });
}

// Reads 512 samples and writes 256 coefficients. Unlike the inverse, it keeps no state between
// calls, so each result depends on its own x alone.
void ForwardMdct(const float x[2 * kSamples], float X[kSamples]) {
    const TTransformTables& t = TransformTables;
    const TWindowParts& w = kWindowParts;
    TForwardWork work;
    // The input is split into 256 even and 256 odd samples, so the loop below reads each in both
    // directions from contiguous arrays.
    for (int j = 0; j < kSamples; ++j) {
        work.even[j] = x[2 * j];
        work.odd[j] = x[2 * j + 1];
    }
    for (int i = 0; i < kHalf; ++i) {
        // x[2i], x[255 - 2i], x[511 - 2i], x[256 + 2i]
        const float r = work.even[i] * w.even[i] - work.odd[kHalf - 1 - i] * w.oddDown[i];
        // Each i folds four windowed samples into one complex point: r from the lower 256 samples
        // and q from the upper 256. Example: i = 0 gives r = x[0] w[0] - x[255] w[255] and q =
        // x[511] w[511] + x[256] w[256].
        const float q =
            work.odd[kSamples - 1 - i] * w.upperOddDown[i] + work.even[kHalf + i] * w.upperEven[i];
        // Multiplies (r + i q) by cos + i sin of 2 pi i / 512, the conjugate of the inverse
        // transform's post-twiddle.
        work.pre.re[i] = r * t.c512[i] - q * t.s512[i];
        work.pre.im[i] = r * t.s512[i] + q * t.c512[i];
    }
    // Direction -1, so the FFT uses the +sin twiddles.
    Fft128Of<-1>(work.pre, work.spectrum);
    for (int i = 0; i < kHalf; ++i) {
        const float re = work.spectrum.re[i];
        const float im = work.spectrum.im[i];
        // E1 and E2 from FillForwardTwiddles carry the 1/1024 factor and the alternating signs; no
        // other step of the forward path scales.
        work.first[i] = im * t.E1[i] + re * t.E2[i];
        work.second[i] = im * t.E2[i] - re * t.E1[i];
    }
    // X[2m] gets first[m], and X[2m + 1] gets second[127 - m].
    Interleave(work.first, work.second, X);
}

void FillCosSin(float* cosTable, float* sinTable, int count, int period) {
    // Entry j is the cos and sin of 2 pi j / period, computed in long double and rounded once to
    // float. Example: count 128 with period 128 gives the full-period c128/s128 layout; count 128
    // with period 512 gives the quarter-period c512/s512 layout.
    for (int j = 0; j < count; ++j) {
        // period is converted to long double for the division, so no integer division takes place.
        const long double x = 2.0L * kPiExt * static_cast<long double>(j) / period;
        cosTable[j] = static_cast<float>(std::cos(x));
        sinTable[j] = static_cast<float>(std::sin(x));
    }
}

void FillWindow(float* window, int count) {
    // window[i] = sqrt(2) sin((i + 0.5) pi / 512). Example: i = 0 gives about 1.41421 x 0.0030680
    // = 0.0043387, the first written-out entry. For count 512, the values rise to about sqrt(2) at
    // i = 255 and 256 and nearly mirror around that middle.
    for (int i = 0; i < count; ++i) {
        window[i] = static_cast<float>(
            kSqrt2 * std::sin((static_cast<long double>(i) + 0.5L) * kPiExt / 512.0L));
    }
}

void FillInverseTwiddles(float* t1, float* t2) {
    // t1[j] and t2[j] are sqrt(2)(sin a + cos a) and sqrt(2)(sin a - cos a), with a = Alpha(j); t1
    // is negated for even j and t2 for odd j. Example: j = 0 gives a = pi/1024, sin a about
    // 0.0030680 and cos a about 0.9999953. That makes t1 = -1.41855 and t2 = -1.40987, the first
    // entries of T1 and T2.
    for (int j = 0; j < kHalf; ++j) {
        const long double a = Alpha(j);
        const long double sum = kSqrt2 * (std::sin(a) + std::cos(a));
        const long double diff = kSqrt2 * (std::sin(a) - std::cos(a));
        const bool even = j % 2 == 0;
        t1[j] = static_cast<float>(even ? -sum : sum);
        t2[j] = static_cast<float>(even ? diff : -diff);
    }
}

void FillForwardTwiddles(float* e1, float* e2) {
    // Uses the same angle and sums as FillInverseTwiddles, scaled by sqrt(2)/1024. Both e1 and e2
    // are negated for even k (t2 is negated for odd j instead). Example: k = 0 gives e1 =
    // -1.41855/1024 = -0.0013853 and e2 = 1.40987/1024 = 0.0013768, the first entries of E1 and
    // E2.
    for (int k = 0; k < kHalf; ++k) {
        const long double a = Alpha(k);
        const long double sum = kSqrt2 / 1024.0L * (std::sin(a) + std::cos(a));
        const long double diff = kSqrt2 / 1024.0L * (std::sin(a) - std::cos(a));
        const bool even = k % 2 == 0;
        e1[k] = static_cast<float>(even ? -sum : sum);
        e2[k] = static_cast<float>(even ? -diff : diff);
    }
}

int16_t FloatToSample(float v) {
    // Rounds, clamps and maps NaN to 0 exactly as InverseMdctSamples does for its outputs, and
    // makes that conversion callable from outside this file.
    return ToSample(v);
}

} // namespace brev
