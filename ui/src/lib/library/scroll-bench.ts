// The scroll benchmark that runs when the back end was started with the benchmark
// switch: layout figures of both modes, then frame intervals and unloaded images while
// the grid scrolls at two speeds. The report is one JSON text for the `report` command.
import type { LayoutMode } from './layout';

export interface FrameStats {
	frames: number;
	p50: string;
	p95: string;
	max: string;
	over20ms: string;
	holes: string;
}

const oneDecimal = (n: number) => n.toFixed(1);

// The first interval is dropped (it includes the jump to the top); the rest sorted.
export function frameStats(intervals: readonly number[], counted: number, holes: number): FrameStats {
	const sorted = intervals.slice(1).sort((a, b) => a - b);
	const n = sorted.length;
	const at = (p: number) => (n === 0 ? 0 : sorted[Math.min(n - 1, Math.floor(n * p))]);
	const over = n === 0 ? 0 : (sorted.filter((v) => v > 20).length * 100) / n;
	return {
		frames: n,
		p50: oneDecimal(at(0.5)),
		p95: oneDecimal(at(0.95)),
		max: oneDecimal(n === 0 ? 0 : sorted[n - 1]),
		over20ms: `${oneDecimal(over)}%`,
		holes: `${oneDecimal(counted === 0 ? 0 : (holes * 100) / counted)}%`
	};
}

export interface BenchHost {
	figures: { n: number; fetchMs: number; layoutMs: number };
	viewport(): { width: number; height: number };
	// Sets the mode and lays out; resolves after the screen update with the figures.
	layout(mode: LayoutMode): Promise<{ ms: number; blocks: number; totalHeight: number }>;
	setScrollTop(top: number): void;
	// Images of the scroller that meet [0, viewport height): how many, and how many not loaded.
	countImages(): { counted: number; holes: number };
	frame(): Promise<number>;
	wait(ms: number): Promise<void>;
}

export const BENCH_SPEEDS = [1500, 6000] as const;
export const BENCH_SECONDS = 8;

export async function runScrollBench(host: BenchHost, seconds = BENCH_SECONDS): Promise<Record<string, unknown>> {
	const { width, height } = host.viewport();
	const report: Record<string, unknown> = { ...host.figures, viewW: width, viewH: height };
	for (const mode of ['grid', 'justified'] as const) {
		const l = await host.layout(mode);
		report[mode] = { layoutMs: oneDecimal(l.ms), blocks: l.blocks, totalHeight: Math.round(l.totalHeight) };
		for (const speed of BENCH_SPEEDS) {
			host.setScrollTop(0);
			await host.wait(500);
			const intervals: number[] = [];
			let counted = 0;
			let holes = 0;
			const start = await host.frame();
			let last = start;
			for (;;) {
				const now = await host.frame();
				intervals.push(now - last);
				last = now;
				const elapsed = now - start;
				if (elapsed >= seconds * 1000) break;
				host.setScrollTop((elapsed / 1000) * speed);
				const c = host.countImages();
				counted += c.counted;
				holes += c.holes;
			}
			report[`${mode}_speed${speed}`] = frameStats(intervals, counted, holes);
		}
	}
	await host.layout('grid');
	return report;
}
