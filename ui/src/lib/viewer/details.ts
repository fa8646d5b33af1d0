// The texts of the viewer's information bar and the histogram of its information panel.

const two = (n: number) => String(n).padStart(2, '0');

// A capture time is a wall-clock time counted as if in universal time: its UTC fields are
// the fields shown ("2024/03/09 07:05"). Empty when unknown.
export function captureTimeText(ms: number | null | undefined): string {
	if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
	const d = new Date(ms);
	return `${d.getUTCFullYear()}/${two(d.getUTCMonth() + 1)}/${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

const MIB = 1048576;

// "3.4MB" from one MiB on, else whole "KB".
export function fileSizeText(bytes: number): string {
	if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)}MB`;
	return `${Math.round(bytes / 1024)}KB`;
}

export const HISTOGRAM_BINS = 64;
export const HISTOGRAM_WIDTH = 256;
export const HISTOGRAM_HEIGHT = 64;
export const HISTOGRAM_FILLS = ['rgba(255,80,80,0.55)', 'rgba(80,220,80,0.55)', 'rgba(90,140,255,0.55)'] as const;

// Counts of red, green and blue in 64 bins each, from RGBA pixel bytes.
export function histogramBins(rgba: ArrayLike<number>): [number[], number[], number[]] {
	const bins: [number[], number[], number[]] = [new Array(HISTOGRAM_BINS).fill(0), new Array(HISTOGRAM_BINS).fill(0), new Array(HISTOGRAM_BINS).fill(0)];
	for (let i = 0; i + 3 < rgba.length; i += 4) {
		bins[0][rgba[i] >> 2]++;
		bins[1][rgba[i + 1] >> 2]++;
		bins[2][rgba[i + 2] >> 2]++;
	}
	return bins;
}

// One closed path per channel in a 256 × 64 box, each bin's height relative to the
// largest bin of all three channels.
export function histogramPaths(bins: readonly (readonly number[])[]): string[] {
	const peak = Math.max(1, ...bins.flat());
	return bins.map((channel) => {
		let d = `M0 ${HISTOGRAM_HEIGHT}`;
		channel.forEach((count, b) => {
			d += ` L${4 * b} ${HISTOGRAM_HEIGHT - (count / peak) * HISTOGRAM_HEIGHT}`;
		});
		return `${d} L${HISTOGRAM_WIDTH} ${HISTOGRAM_HEIGHT} Z`;
	});
}

// A video edit's trim [start, end] in seconds, when it has a usable one.
export function readTrim(value: unknown): [number, number] | null {
	if (!Array.isArray(value) || value.length !== 2) return null;
	const [start, end] = value.map(Number);
	return Number.isFinite(start) && Number.isFinite(end) && end > start && start >= 0 ? [start, end] : null;
}

// Where playback jumps within a trim: to its start when it begins before the start or
// within 0.05 s of the end; null when the position may stay.
export function trimJump(position: number, trim: readonly [number, number]): number | null {
	return position < trim[0] - 0.05 || position >= trim[1] - 0.05 ? trim[0] : null;
}

