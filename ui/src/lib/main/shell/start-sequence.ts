// The main page's start, in order: the configuration and the stored options; the
// update's status; the language; the last update check; what the last update left to
// say; the settings warning, whether the setup wizard is due and the setup's pending
// roots; the interactive throttle and the busy signals; the first grid; the benchmark
// when asked for; and last the back end's startup_ready, which reveals the window and
// starts the update schedule. Options that cannot be loaded leave the page
// with a warning and the wizard requested, and the start still ends in startup_ready.
// Nothing is changed once the page has closed.
import type { ConfigReply, OptionsReply, UpdateStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { failedMessage, type Message } from '$lib/i18n/message';
import { logFailure } from '$lib/quiet-failure';
import type { GridFigures } from '$lib/library/library-state.svelte';

export type StartupPhase = 'starting' | 'ready' | 'failed';

export interface StartSteps {
	commands: Pick<Commands, 'config' | 'getAppOptions' | 'updateStatus' | 'startupReady'>;
	mounted: () => boolean;
	// Throws when the reply is not options.
	takeOptions: (options: OptionsReply['options']) => void;
	// The rest of the config reply (which commands this build lacks).
	takeConfig?: (config: ConfigReply) => void;
	setUpdate: (status: UpdateStatus) => void;
	// The stored options' language.
	applyLocale: () => void;
	// What the update installed before this start left to say, in the status line.
	reportUpdateOutcome: () => void;
	setSettingsWarning: (warning: Message | null) => void;
	requestSetupWizard: () => void;
	// Pending setup roots are completed or offered for a resume (the options are taken).
	resumeSetup?: () => void;
	// The time of the last successful update check, from the page's storage.
	readUpdateCheck?: () => void;
	// After the reveal: the silent update checks start.
	startUpdateSchedule?: () => void;
	enableInteractiveThrottle: () => void;
	listenForBusy: () => void;
	fetchLibrary: () => Promise<GridFigures | null>;
	scheduleBench: (figures: GridFigures) => void;
	afterUpdate: () => Promise<void>;
	setStartup: (phase: StartupPhase) => void;
}

export async function runStartSequence(s: StartSteps): Promise<void> {
	let figures: GridFigures | null = null;
	let bench = false;
	try {
		const [config, reply]: [ConfigReply, OptionsReply] = await Promise.all([s.commands.config(), s.commands.getAppOptions()]);
		s.takeOptions(reply.options);
		s.takeConfig?.(config);
		s.commands.updateStatus().then((status) => s.mounted() && s.setUpdate(status), logFailure('update_status'));
		s.applyLocale();
		s.readUpdateCheck?.();
		s.reportUpdateOutcome();
		s.setSettingsWarning(reply.warning ? { text: reply.warning } : null);
		if (!reply.setup_explicitly_completed) s.requestSetupWizard();
		s.resumeSetup?.();
		if (config.interactive_throttle) s.enableInteractiveThrottle();
		s.listenForBusy();
		figures = await s.fetchLibrary();
		bench = config.bench;
	} catch (e) {
		if (s.mounted()) {
			s.setSettingsWarning(failedMessage('page.setup.loadFailed', e));
			s.requestSetupWizard();
		}
	}
	if (bench && figures) s.scheduleBench(figures);
	await s.afterUpdate();
	if (!s.mounted()) return;
	try {
		await s.commands.startupReady();
		if (!s.mounted()) return;
		s.setStartup('ready');
		s.startUpdateSchedule?.();
	} catch (e) {
		logFailure('startup_ready')(e);
		if (s.mounted()) s.setStartup('failed');
	}
}
