// Finishing the setup wizard: saving the chosen options and folders, with or without
// starting the import. The roots are the folders that are not excluded, one per folder.
// While a scan is started the options keep the pending roots, so that an interrupted
// setup resumes at the next start; `setup_completed` becomes true only once nothing is
// left to import.
import type { AppOptions } from '$lib/options';
import type { RootSetting } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { includedRoots } from '$lib/folders/coverage';
import type { Message } from '$lib/library/library-state.svelte';
import { PHOTO_FORMATS } from '$lib/options';

export interface SetupFinishDeps {
	commands: Pick<Commands, 'setAppOptions' | 'getAppOptions' | 'applyFolderManager' | 'fastIndexSupported' | 'setFastIndexEnabled'>;
	// Takes a record the back end returned as the page's options; throws when it is not one.
	takeOptions: (options: unknown) => AppOptions;
	setLocale: (locale: string) => void;
	setStatus: (message: Message) => void;
	translate: (key: string) => string;
	shownError: (e: unknown) => string;
	// The import of these roots starts now, or could not start.
	importStarted: (roots: string[]) => void;
	importFailed: (roots: string[], error: string) => void;
	// Whether any root is still being imported: a small folder may be done before the reply.
	importRunning: () => boolean;
	// The first scan's flow: the model is prepared in the background when tags are asked
	// for; the roots are remembered for a resume.
	prepareModel: () => void;
	scanStarted: (roots: string[]) => void;
}

// Automatic tags apply to a first import only when they were asked for and pictures are
// imported at all.
export function autoTagsApply(o: Pick<AppOptions, 'auto_tag_on_first_scan' | 'scan_photos' | 'formats'>): boolean {
	return o.auto_tag_on_first_scan && o.scan_photos && PHOTO_FORMATS.some((k) => o.formats[k]);
}

export async function finishSetup(d: SetupFinishDeps, options: AppOptions, settings: RootSetting[] | null, scan: boolean): Promise<void> {
	return scan ? finishWithScan(d, options, settings) : finishWithoutScan(d, options, settings);
}

async function finishWithoutScan(d: SetupFinishDeps, options: AppOptions, settings: RootSetting[] | null): Promise<void> {
	const roots = includedRoots(settings);
	const first: AppOptions = {
		...options,
		auto_tag_on_first_scan: roots.length > 0 && autoTagsApply(options),
		setup_started: true,
		setup_completed: settings === null,
		setup_pending_roots: [],
		auto_tag_pending_roots: []
	};
	let saved = d.takeOptions(await d.commands.setAppOptions(first, { deferRescan: true }));
	if (settings) {
		await d.commands.applyFolderManager(settings, { deferScan: true });
		saved = d.takeOptions(await d.commands.setAppOptions({ ...saved, setup_completed: true }, { deferRescan: true }));
	}
	d.setLocale(saved.locale);
	d.setStatus({ key: settings === null ? 'page.setup.saved' : roots.length > 0 ? 'page.setup.deferred' : 'page.setup.excluded' });
}

async function finishWithScan(d: SetupFinishDeps, options: AppOptions, settings: RootSetting[] | null): Promise<void> {
	if (!settings) throw d.translate('page.setup.missingSettings');
	const roots = includedRoots(settings);
	if (roots.length === 0) throw d.translate('page.setup.noTargets');
	const tags = autoTagsApply(options);
	let saved = d.takeOptions(
		await d.commands.setAppOptions(
			{
				...options,
				auto_tag_on_first_scan: tags,
				auto_tag_pending_roots: tags ? roots : [],
				setup_pending_roots: roots,
				setup_started: true,
				setup_completed: false
			},
			{ deferRescan: true }
		)
	);
	d.setLocale(saved.locale);
	if (tags) d.prepareModel();

	let note: Message | null = null;
	if (saved.fast_index_preferred) {
		const supported = await Promise.all(roots.map((p) => d.commands.fastIndexSupported(p).then((ok) => ok === true, () => false)));
		if (supported.some(Boolean)) {
			try {
				await d.commands.setFastIndexEnabled(true, { deferScan: true });
			} catch (e) {
				note = { key: 'page.setup.fastFallback', params: { error: d.shownError(e) } };
				saved = d.takeOptions((await d.commands.getAppOptions()).options);
			}
		} else {
			saved = d.takeOptions(await d.commands.setAppOptions({ ...saved, fast_index_preferred: false }, { deferRescan: true }));
			note = { key: 'page.setup.fastUnsupported' };
		}
	}

	d.importStarted(roots);
	try {
		await d.commands.applyFolderManager(settings, { forceScan: true });
	} catch (e) {
		d.importFailed(roots, d.shownError(e));
		throw e;
	}
	d.scanStarted(roots);
	if (note) d.setStatus(note);
	else if (d.importRunning()) d.setStatus({ key: 'page.setup.scanStarted', params: { count: roots.length } });
}
