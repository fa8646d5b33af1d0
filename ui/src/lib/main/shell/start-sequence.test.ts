// The main page's start: its steps in order, what a failed options load leaves, the
// outcome of startup_ready, and a page closed during the start.
import { describe, expect, it } from 'vitest';
import type { ConfigReply, OptionsReply } from '$lib/backend-types';
import { defaultOptions } from '$lib/options';
import { runStartSequence, type StartSteps } from './start-sequence';

interface Run {
	config?: Partial<ConfigReply> | Error;
	options?: Partial<OptionsReply> | Error;
	ready?: Error;
	figures?: { n: number; fetchMs: number; layoutMs: number } | null;
	closeAt?: string;
}

function setup(run: Run = {}) {
	const steps: string[] = [];
	let mounted = true;
	const step = (name: string) => (...args: unknown[]) => {
		steps.push(args.length ? `${name} ${args.map((a) => JSON.stringify(a)).join(' ')}` : name);
		if (run.closeAt === name) mounted = false;
	};
	const answer = <T,>(v: T | Error | undefined, fallback: T) => (v instanceof Error ? Promise.reject(v.message) : Promise.resolve(v ?? fallback));
	const s: StartSteps = {
		commands: {
			config: () => answer(run.config as ConfigReply, { bench: false, interactive_throttle: false, roots: [] }),
			getAppOptions: () => answer(run.options as OptionsReply, { options: defaultOptions, warning: null, setup_explicitly_completed: true }),
			updateStatus: async () => ({ phase: 'idle' }) as never,
			startupReady: () => (run.ready ? Promise.reject(run.ready.message) : Promise.resolve(null))
		},
		mounted: () => mounted,
		takeOptions: step('options'),
		setUpdate: step('update'),
		applyLocale: step('locale'),
		reportUpdateOutcome: step('update-outcome'),
		setSettingsWarning: step('warning'),
		requestSetupWizard: step('wizard'),
		resumeSetup: step('resume-setup'),
		readUpdateCheck: step('last-check'),
		startUpdateSchedule: step('update-schedule'),
		enableInteractiveThrottle: step('throttle'),
		listenForBusy: step('busy'),
		fetchLibrary: async () => (step('fetch')(), run.figures === undefined ? { n: 1, fetchMs: 2, layoutMs: 3 } : run.figures),
		scheduleBench: step('bench'),
		afterUpdate: async () => step('tick')(),
		setStartup: step('startup')
	};
	return { s, steps };
}

describe('runStartSequence', () => {
	it('runs its steps in order and ends in startup_ready', async () => {
		const { s, steps } = setup({ config: { bench: true, interactive_throttle: true, roots: [] }, options: { options: defaultOptions, warning: 'w', setup_explicitly_completed: false } });
		await runStartSequence(s);
		// The update's status arrives on its own time.
		expect(steps.filter((x) => x.startsWith('update ')).length).toBe(1);
		expect(steps.filter((x) => !x.startsWith('update ')).length).toBe(14);
		expect(steps.filter((x) => !x.startsWith('update '))).toEqual([
			'options ' + JSON.stringify(defaultOptions),
			'locale',
			'last-check',
			'update-outcome',
			'warning {"text":"w"}',
			'wizard',
			'resume-setup',
			'throttle',
			'busy',
			'fetch',
			'bench {"n":1,"fetchMs":2,"layoutMs":3}',
			'tick',
			'startup "ready"',
			'update-schedule'
		]);
	});

	it('without the switches: no throttle, no wizard, no benchmark', async () => {
		const { s, steps } = setup();
		await runStartSequence(s);
		expect(steps.filter((x) => /throttle|wizard|bench/.test(x))).toEqual([]);
		expect(steps.slice(-2)).toEqual(['startup "ready"', 'update-schedule']);
	});

	it('no benchmark without a first grid', async () => {
		const { s, steps } = setup({ config: { bench: true, interactive_throttle: false, roots: [] }, figures: null });
		await runStartSequence(s);
		expect(steps.some((x) => x.startsWith('bench'))).toBe(false);
	});

	it.each([
		['options that cannot be loaded', { options: new Error('locked') }, 'locked'],
		['a configuration that cannot be read', { config: new Error('gone') }, 'gone'],
		['a grid that cannot be fetched', { figures: undefined, closeAt: undefined, fetchFails: true }, null]
	])('%s leave a warning and the wizard, and still end in startup_ready', async (_what, run, error) => {
		const { s, steps } = setup(run as Run);
		if ('fetchFails' in run) s.fetchLibrary = () => Promise.reject('no grid');
		await runStartSequence(s);
		expect(steps).toContain(`warning ${JSON.stringify({ key: 'page.setup.loadFailed', params: { error: error ?? 'no grid' } })}`);
		expect(steps.slice(-4)).toEqual(['wizard', 'tick', 'startup "ready"', 'update-schedule']);
	});

	it('a refused startup_ready is a failed start', async () => {
		const { s, steps } = setup({ ready: new Error('no window') });
		await runStartSequence(s);
		expect(steps.at(-1)).toBe('startup "failed"');
		expect(steps).not.toContain('update-schedule');
	});

	it.each(['options', 'fetch', 'tick'])('a page closed at %s takes no late reply and reports no start', async (at) => {
		const { s, steps } = setup({ closeAt: at });
		await runStartSequence(s);
		await new Promise((r) => setTimeout(r, 0));
		expect(steps.some((x) => x.startsWith('startup'))).toBe(false);
		if (at === 'options') expect(steps.some((x) => x.startsWith('update '))).toBe(false);
	});
});
