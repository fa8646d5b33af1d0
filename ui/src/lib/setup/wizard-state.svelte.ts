// The setup wizard's state: a working copy of the options, the folder list confirmed in
// the Folder Manager, whether the choice is complete, the fast-index check of the
// included folders, and finishing or leaving. The page's language follows the working
// copy while the wizard is open and returns to the stored one when it is left.
import type { RootSetting } from '$lib/backend-types';
import type { MessageParams } from '$lib/i18n/catalogue';
import { cloneOptions, PHOTO_TYPE_CHOICES, VIDEO_TYPE_CHOICES, type AppOptions } from '$lib/options';
import { copySettings, includedRoots } from '$lib/folders/coverage';
import { RequestCounter } from '$lib/guards';

export interface WizardDeps {
	options: AppOptions;
	onfinish: (options: AppOptions, settings: RootSetting[] | null, scan: boolean) => Promise<void>;
	onlater: () => void;
	// The page's language, and the stored options' language at this moment.
	setLocale: (locale: string) => void;
	storedLocale: () => string;
	fastIndexSupported: (path: string) => Promise<boolean>;
	shownError: (e: unknown) => string;
}

export interface Text {
	key: string;
	params?: MessageParams;
}

export class WizardState {
	working: AppOptions;
	folders = $state.raw<RootSetting[] | null>(null);
	managerOpen = $state(false);
	formatsExpanded = $state(false);
	saving = $state(false);
	error = $state('');
	fastCount = $state<number | null>(null);
	readonly #checks = new RequestCounter();

	constructor(private readonly d: WizardDeps) {
		this.working = $state(cloneOptions(d.options));
	}

	// Opening: the page shows the working copy's language.
	open(): void {
		this.d.setLocale(this.working.locale);
	}

	chooseLocale(locale: 'ja' | 'en'): void {
		this.working.locale = locale;
		this.d.setLocale(locale);
	}

	get included(): RootSetting[] {
		return (this.folders ?? []).filter((s) => s.policy !== 'excluded');
	}

	get picturesChosen(): boolean {
		return this.working.scan_photos && PHOTO_TYPE_CHOICES.some(([k]) => this.working.formats[k]);
	}

	get choiceValid(): boolean {
		return this.picturesChosen || (this.working.formats.video && VIDEO_TYPE_CHOICES.some(([k]) => this.working.formats[k]));
	}

	get autoTagHint(): string {
		return this.picturesChosen ? 'setup.autoTagsHint' : 'setup.photoFormatRequired';
	}

	get fastIndexHint(): Text {
		if (this.included.length === 0) return { key: 'setup.fastIndexChooseRoot' };
		if (!this.working.fast_index_preferred) return { key: 'setup.fastIndexOff' };
		if (this.fastCount === null) return { key: 'setup.fastIndexChecking' };
		if (this.fastCount > 0) return { key: 'setup.fastIndexAvailable', params: { count: this.fastCount } };
		return { key: 'setup.fastIndexUnavailable' };
	}

	get folderText(): Text {
		if (this.folders === null) return { key: 'setup.chooseFolderHint' };
		return { key: 'setup.folderCount', params: { count: this.included.length } };
	}

	get quietLabel(): string {
		if (this.saving) return 'setup.saving';
		if (this.folders === null) return 'setup.startWithoutImport';
		return this.included.length > 0 ? 'setup.saveWithoutScan' : 'setup.saveExclusions';
	}

	get quietDisabled(): boolean {
		return this.saving || !this.choiceValid;
	}

	get primaryLabel(): string {
		return this.saving ? 'setup.preparing' : 'setup.importFolders';
	}

	get primaryDisabled(): boolean {
		return this.saving || this.folders === null || this.included.length === 0 || !this.choiceValid;
	}

	setFastIndex(on: boolean): void {
		this.working.fast_index_preferred = on;
		void this.checkFastIndex();
	}

	openManager(): void {
		if (!this.saving) this.managerOpen = true;
	}

	closeManager(): void {
		this.managerOpen = false;
	}

	confirmFolders(settings: RootSetting[]): void {
		this.folders = copySettings(settings);
		this.managerOpen = false;
		void this.checkFastIndex();
	}

	// Every included folder is asked at once; a failed question counts as unsupported.
	async checkFastIndex(): Promise<void> {
		const check = this.#checks.next();
		const roots = includedRoots(this.folders);
		this.fastCount = null;
		if (!this.working.fast_index_preferred || roots.length === 0) return;
		const answers = await Promise.all(roots.map((p) => this.d.fastIndexSupported(p).then((ok) => ok === true, () => false)));
		if (this.#checks.isCurrent(check)) this.fastCount = answers.filter(Boolean).length;
	}

	async finish(scan: boolean): Promise<void> {
		if (this.saving) return;
		if (scan && (!this.choiceValid || this.included.length === 0)) return;
		if (!scan && !this.choiceValid) return;
		this.saving = true;
		this.error = '';
		try {
			await this.d.onfinish(cloneOptions(this.working), this.folders ? copySettings(this.folders) : null, scan);
		} catch (e) {
			this.error = this.d.shownError(e);
			this.working.locale = this.d.storedLocale() === 'en' ? 'en' : 'ja';
			this.d.setLocale(this.working.locale);
		} finally {
			this.saving = false;
		}
	}

	// The "×", "Set up later" and Escape: nothing while saving.
	leave(): void {
		if (this.saving) return;
		this.d.setLocale(this.d.storedLocale());
		this.d.onlater();
	}
}
