// The People panel's logic: what the scan button offers, the choices of a face's person, the
// faces view's pages, replies dropped once overtaken or after the panel closed, the naming dialog
// and the messages of naming, the events that keep it current (one reload per change), the line
// that says why recognition is unavailable, and texts that follow a change of language.
import { describe, expect, it, vi } from 'vitest';
import type { EventHandler } from '$lib/backend';
import type { FaceEditReply, FaceFailure, FaceRow, FaceStatus, PersonRow } from '$lib/backend-types';
import {
	choiceValue,
	FACES_PAGE,
	facesHeading,
	facesPersonArg,
	INITIAL_STATUS,
	PeoplePanel,
	panelMessageText,
	personChoices,
	personOfChoice,
	progressPercent,
	scanButton,
	unavailableHint,
	warningOf,
	type PeopleCommands
} from './people-panel.svelte';

const t = (key: string, params?: Record<string, unknown>) => (params ? `<${key} ${JSON.stringify(params)}>` : `<${key}>`);

const person = (id: number, name: string | null, faces = 2): PersonRow => ({
	id,
	name,
	face_count: faces,
	photo_count: faces,
	representative_face_id: id * 10
});
const face = (id: number, person_id: number | null, over: Partial<FaceRow> = {}): FaceRow => ({
	id,
	media_id: id + 100,
	person_id,
	person_name: null,
	suggested_person_id: null,
	suggested_person_name: null,
	bbox: [0.1, 0.1, 0.2, 0.2],
	ignored: false,
	...over
});
const status = (over: Partial<FaceStatus> = {}): FaceStatus => ({ ...INITIAL_STATUS, available: true, ...over });

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

function setup(people: PersonRow[] = [person(1, null), person(2, 'Ann')]) {
	const commands = {
		faceStatus: vi.fn(async () => status()),
		listPeople: vi.fn(async () => people),
		startFaceScan: vi.fn(async (): Promise<null> => null),
		stopFaceScan: vi.fn(async (): Promise<null> => null),
		listFaces: vi.fn(async (_p: number | null, _i: boolean, _l: number, _o: number): Promise<FaceRow[]> => []),
		namePerson: vi.fn(async (_id: number, _name: string): Promise<FaceEditReply> => null),
		nameFace: vi.fn(async (_id: number, _name: string): Promise<FaceEditReply> => null),
		ignoreFace: vi.fn(async (_id: number, _ignored: boolean): Promise<FaceEditReply> => null),
		assignFace: vi.fn(async (_id: number, _person: number | null): Promise<FaceEditReply> => null),
		listFaceFailures: vi.fn(async (): Promise<FaceFailure[]> => [])
	};
	let selected: number | null = null;
	const selections: (number | null)[] = [];
	const progress: FaceStatus[] = [];
	const panel = new PeoplePanel({
		commands: commands as unknown as PeopleCommands,
		selectedPersonId: () => selected,
		onselect: (id) => (selections.push(id), (selected = id)),
		onprogress: (s) => progress.push(s),
		// Reloads asked for in the same turn are gathered.
		defer: (run) => queueMicrotask(run)
	});
	const handlers = new Map<string, EventHandler>();
	const listen = async (name: string, h: EventHandler) => (handlers.set(name, h), () => handlers.delete(name));
	const emit = (name: string, payload: unknown = true) => handlers.get(name)?.({ event: name, payload });
	// The message line as the English page would show it.
	const message = () => panelMessageText(panel.message, t);
	// Names through the dialog as a user would: opened by its button, typed, saved.
	const name = async (open: () => void, typed: string) => {
		open();
		if (panel.naming) panel.naming.value = typed;
		await panel.saveName();
	};
	return { commands, panel, selections, progress, listen, emit, handlers, message, name, setSelected: (id: number | null) => (selected = id) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('what the panel shows', () => {
	it('the scan button follows the status and the option', () => {
		const cases: [Partial<FaceStatus>, boolean, string, string, boolean][] = [
			[{}, true, 'people.findFaces', 'people.scanToggleHint', false],
			[{ running: true }, true, 'common.pause', 'people.scanToggleHint', false],
			[{}, false, 'people.findFaces', 'people.enableDetectionHint', true],
			[{ running: true }, false, 'common.pause', 'people.scanToggleHint', false],
			[{ available: false }, true, 'people.findFaces', 'people.setupRequired', true],
			[{ available: false }, false, 'people.findFaces', 'people.enableDetectionHint', true]
		];
		for (const [over, enabled, label, tip, disabled] of cases) {
			expect(scanButton(status(over), enabled)).toEqual({ labelKey: label, tooltipKey: tip, disabled });
		}
	});

	it('a face offers unassigned, its own candidate or former person, then every named person', () => {
		const people = [person(1, null), person(2, 'Ann'), person(3, 'Bob')];
		const labels = (f: FaceRow) => personChoices(f, people, t).map((c) => [c.value, c.label]);
		expect(labels(face(7, null))).toEqual([['unassigned', '<people.unassigned>'], ['2', 'Ann'], ['3', 'Bob']]);
		expect(labels(face(7, 1))).toEqual([['unassigned', '<people.unassigned>'], ['1', '<people.candidateNumber {"id":1}>'], ['2', 'Ann'], ['3', 'Bob']]);
		expect(labels(face(7, 9))).toEqual([['unassigned', '<people.unassigned>'], ['9', '<people.formerPerson {"id":9}>'], ['2', 'Ann'], ['3', 'Bob']]);
		expect(labels(face(7, 2))).toEqual([['unassigned', '<people.unassigned>'], ['2', 'Ann'], ['3', 'Bob']]);
		expect(choiceValue(face(7, null))).toBe('unassigned');
		expect(choiceValue(face(7, 3))).toBe('3');
		expect(personOfChoice('unassigned')).toBeNull();
		expect(personOfChoice('3')).toBe(3);
	});

	it('the faces view asks by mode and is headed by it', () => {
		expect(facesPersonArg('all', 5)).toBeNull();
		expect(facesPersonArg('unassigned', 5)).toBe(0);
		expect(facesPersonArg('person', 5)).toBe(5);
		const people = [person(1, null), person(2, 'Ann')];
		expect(facesHeading('all', null, people, t)).toBe('<people.allFaces>');
		expect(facesHeading('unassigned', null, people, t)).toBe('<people.unassignedFaces>');
		expect(facesHeading('person', 2, people, t)).toBe('Ann');
		expect(facesHeading('person', 1, people, t)).toBe('<people.candidateFaces>');
	});

	it('without recognition a calm line says why and where the model files go; an error is only the status error', () => {
		const cases: [Partial<FaceStatus>, string | null][] = [
			[{}, null],
			[
				{ available: false, unavailable: { reason: 'models_missing', folder: '/opt/kestil/faces', files: ['a.onnx', 'b.onnx'], detail: null } },
				'<people.modelsMissing {"folder":"/opt/kestil/faces","detector":"a.onnx","recognizer":"b.onnx"}>'
			],
			[
				{ available: false, unavailable: { reason: 'models_unusable', folder: '/f', files: ['a.onnx', 'b.onnx'], detail: 'damaged' } },
				'<people.modelsUnusable {"folder":"/f","detail":"damaged"}>'
			],
			[{ available: false }, '<people.unavailable>'],
			[{ available: false, unavailable: null, error: 'the run failed' }, '<people.unavailable>']
		];
		for (const [over, line] of cases) {
			const hint = unavailableHint(status(over));
			expect(hint && panelMessageText(hint, t)).toBe(line);
		}
	});

	it('progress is processed over total, capped, and 0 without a total; warnings come from an object reply', () => {
		expect(progressPercent({ processed: 1, total: 4 })).toBe(25);
		expect(progressPercent({ processed: 9, total: 4 })).toBe(100);
		expect(progressPercent({ processed: 3, total: 0 })).toBe(0);
		expect(warningOf(null)).toBeNull();
		expect(warningOf({ warning: 'sidecar' })).toBe('sidecar');
	});
});

describe('PeoplePanel', () => {
	it('starts by listening, then loads the people and the status; candidates and named people split', async () => {
		const s = setup([person(1, null, 3), person(4, null, 2), person(2, 'Ann')]);
		await s.panel.start(s.listen);
		await settle();
		expect([...s.handlers.keys()].sort()).toEqual(['face-progress', 'library-changed', 'people-changed']);
		expect(s.panel.unnamed.map((p) => p.id)).toEqual([1, 4]);
		expect(s.panel.named.map((p) => p.id)).toEqual([2]);
		expect(s.panel.unnamedFaces).toBe(5);
		expect(s.panel.status.available).toBe(true);
		expect(s.progress).toHaveLength(1);
	});

	it('listeners that cannot be installed say so', async () => {
		const s = setup();
		await s.panel.start(async () => Promise.reject('stream closed'));
		expect(s.message()).toBe('<people.notificationError>: stream closed');
	});

	it('a progress event overtakes a status reply in flight', async () => {
		const s = setup();
		const slow = deferred<FaceStatus>();
		s.commands.faceStatus.mockReturnValueOnce(slow.promise);
		const loading = s.panel.loadStatus();
		s.panel.progress(status({ running: true, processed: 3 }));
		slow.resolve(status({ processed: 1 }));
		await loading;
		expect(s.panel.status.processed).toBe(3);
		expect(s.progress.map((p) => p.processed)).toEqual([3]);
	});

	it('faces come in pages of 60; a full page offers more, a shorter one does not', async () => {
		const s = setup();
		const page = (from: number, n: number) => Array.from({ length: n }, (_, i) => face(from + i, 1));
		s.commands.listFaces.mockResolvedValueOnce(page(0, FACES_PAGE)).mockResolvedValueOnce(page(60, 59));
		await s.panel.openBrowse('all');
		expect(s.commands.listFaces).toHaveBeenLastCalledWith(null, false, 60, 0);
		expect(s.panel.moreFaces).toBe(true);
		await s.panel.loadFaces(false);
		expect(s.commands.listFaces).toHaveBeenLastCalledWith(null, false, 60, 60);
		expect(s.panel.faces).toHaveLength(119);
		expect(s.panel.moreFaces).toBe(false);
		await s.panel.openBrowse('unassigned');
		expect(s.commands.listFaces).toHaveBeenLastCalledWith(0, false, 60, 0);
		await s.panel.setShowIgnored(true);
		expect(s.commands.listFaces).toHaveBeenLastCalledWith(0, true, 60, 0);
	});

	it('a named person toggles the grid filter, a candidate does not touch it', async () => {
		const s = setup();
		await s.panel.openPerson(person(2, 'Ann'));
		expect(s.selections).toEqual([2]);
		expect(s.commands.listFaces).toHaveBeenLastCalledWith(2, false, 60, 0);
		await s.panel.openPerson(person(2, 'Ann'));
		expect(s.selections).toEqual([2, null]);
		await s.panel.openPerson(person(1, null));
		expect(s.selections).toEqual([2, null]);
		expect(s.panel.mode).toBe('person');
		expect(s.panel.facesPerson).toBe(1);
	});

	it('closing the faces view drops the page in flight', async () => {
		const s = setup();
		const slow = deferred<FaceRow[]>();
		s.commands.listFaces.mockReturnValueOnce(slow.promise);
		const loading = s.panel.openBrowse('all');
		s.panel.closeFaces();
		slow.resolve([face(1, null)]);
		await loading;
		expect(s.panel.faces).toEqual([]);
		expect(s.panel.mode).toBe('closed');
		expect(s.panel.facesLoading).toBe(false);
	});

	it('names a person in its dialog with the trimmed name; a cancelled or blank name sends nothing', async () => {
		const s = setup();
		const opener = { focus: vi.fn(), isConnected: true };
		s.panel.renamePerson(person(1, null), opener);
		expect(s.panel.naming).toMatchObject({ titleKey: 'people.namePrompt', value: '', saving: false, error: null });
		s.panel.naming!.value = '  Bea ';
		await s.panel.saveName();
		expect(s.commands.namePerson).toHaveBeenCalledWith(1, 'Bea');
		expect(s.panel.naming).toBeNull();
		expect(opener.focus).toHaveBeenCalledTimes(1);
		expect(s.message()).toBe('<people.nameSaved>');

		s.panel.renamePerson(person(2, 'Ann'), opener);
		expect(s.panel.naming).toMatchObject({ titleKey: 'people.renamePrompt', value: 'Ann' });
		s.panel.naming!.value = ' \u3000 ';
		await s.panel.saveName();
		expect(s.panel.naming).not.toBeNull();
		s.panel.cancelName();
		expect(s.panel.naming).toBeNull();
		expect(opener.focus).toHaveBeenCalledTimes(2);
		expect(s.commands.namePerson).toHaveBeenCalledTimes(1);

		// A refusal stays in the dialog with its reason, so the name can be mended.
		s.commands.namePerson.mockRejectedValueOnce('The name is too long. Use at most 200 characters.');
		s.panel.renamePerson(person(2, 'Ann'), opener);
		s.panel.naming!.value = 'Cy'.repeat(101);
		await s.panel.saveName();
		expect(s.panel.naming?.saving).toBe(false);
		expect(panelMessageText(s.panel.naming!.error, t)).toBe('<people.nameSaveError>: The name is too long. Use at most 200 characters.');
		s.panel.naming!.value = 'Cy';
		await s.panel.saveName();
		expect(s.commands.namePerson).toHaveBeenLastCalledWith(2, 'Cy');
		expect(s.panel.naming).toBeNull();
	});

	it('naming a face reloads people and faces and keeps the saved note that the reload would clear', async () => {
		const s = setup();
		await s.panel.openBrowse('unassigned');
		s.panel.nameFace(face(5, null));
		expect(s.panel.naming).toMatchObject({ titleKey: 'people.nameFacePrompt', value: '' });
		s.panel.naming!.value = 'Dee';
		await s.panel.saveName();
		expect(s.commands.nameFace).toHaveBeenCalledWith(5, 'Dee');
		expect(s.commands.listFaces).toHaveBeenCalledTimes(2);
		expect(s.message()).toBe('<people.nameSaved>');
		s.commands.nameFace.mockResolvedValueOnce({ warning: 'Could not save face data to the sidecar file: full' });
		await s.name(() => s.panel.nameFace(face(6, null)), 'Eve');
		expect(s.message()).toBe('Could not save face data to the sidecar file: full');
	});

	it('ignoring and assigning reload the faces and people; failures keep the lists', async () => {
		const s = setup();
		await s.panel.openBrowse('all');
		await s.panel.toggleIgnored(face(5, 1));
		expect(s.commands.ignoreFace).toHaveBeenCalledWith(5, true);
		await s.panel.toggleIgnored(face(5, 1, { ignored: true }));
		expect(s.commands.ignoreFace).toHaveBeenLastCalledWith(5, false);
		await s.panel.assign(face(5, 1), null);
		expect(s.commands.assignFace).toHaveBeenCalledWith(5, null);
		expect(s.commands.listFaces).toHaveBeenCalledTimes(4);
		s.commands.assignFace.mockRejectedValueOnce('FOREIGN KEY constraint failed');
		await s.panel.assign(face(5, 1), 99);
		expect(s.message()).toBe('<people.assignError>: FOREIGN KEY constraint failed');
		expect(s.commands.listFaces).toHaveBeenCalledTimes(4);
		s.commands.ignoreFace.mockRejectedValueOnce('gone');
		await s.panel.toggleIgnored(face(5, 1));
		expect(s.message()).toBe('<people.faceStateError>: gone');
	});

	it('the scan button starts or pauses by the status and then asks for it; a refusal shows its text alone', async () => {
		const s = setup();
		await s.panel.toggleScan();
		expect(s.commands.startFaceScan).toHaveBeenCalledTimes(1);
		s.panel.progress(status({ running: true }));
		s.commands.faceStatus.mockResolvedValueOnce(status({ running: true }));
		await s.panel.toggleScan();
		expect(s.commands.stopFaceScan).toHaveBeenCalledTimes(1);
		s.panel.progress(status());
		s.commands.startFaceScan.mockRejectedValueOnce('Face recognition is turned off in settings.');
		await s.panel.toggleScan();
		expect(s.message()).toBe('Face recognition is turned off in settings.');
		expect(s.commands.faceStatus).toHaveBeenCalledTimes(3);
	});

	it('events keep it current, and nothing applies after it closed', async () => {
		const s = setup();
		await s.panel.start(s.listen);
		await settle();
		s.emit('face-progress', status({ running: true, processed: 7 }));
		expect(s.panel.status.processed).toBe(7);
		await s.panel.openBrowse('all');
		const faces = s.commands.listFaces.mock.calls.length;
		s.emit('people-changed');
		await settle();
		expect(s.commands.listPeople).toHaveBeenCalledTimes(2);
		expect(s.commands.listFaces).toHaveBeenCalledTimes(faces + 1);
		s.emit('library-changed');
		await settle();
		expect(s.commands.listPeople).toHaveBeenCalledTimes(3);
		expect(s.commands.faceStatus).toHaveBeenCalledTimes(2);
		expect(s.commands.listFaces).toHaveBeenCalledTimes(faces + 2);

		const slow = deferred<PersonRow[]>();
		s.commands.listPeople.mockReturnValueOnce(slow.promise);
		const loading = s.panel.loadPeople();
		s.panel.close();
		slow.resolve([]);
		await loading;
		expect(s.panel.people).toHaveLength(2);
		expect(s.handlers.size).toBe(0);
	});

	it('one change reloads once: its two events and the reload after the action that made it are gathered', async () => {
		const s = setup();
		await s.panel.start(s.listen);
		await settle();
		await s.panel.openBrowse('all');
		const counts = () => [s.commands.listPeople.mock.calls.length, s.commands.faceStatus.mock.calls.length, s.commands.listFaces.mock.calls.length];
		const [people, statuses, faces] = counts();

		// The face run sends both events together.
		s.emit('people-changed');
		s.emit('library-changed');
		await settle();
		expect(counts()).toEqual([people + 1, statuses + 1, faces + 1]);

		// An edit: its reply and its two events.
		const assigning = s.panel.assign(face(5, 1), 2);
		s.emit('people-changed');
		s.emit('library-changed');
		await assigning;
		await settle();
		expect(counts()).toEqual([people + 2, statuses + 2, faces + 2]);
	});

	it('texts on screen follow the language: messages are kept as keys, and the status is read again', async () => {
		const s = setup();
		const ja = (key: string) => `ja:${key}`;
		s.commands.listPeople.mockRejectedValueOnce('database is locked');
		await s.panel.loadPeople();
		expect(panelMessageText(s.panel.message, t)).toBe('<people.listError>: database is locked');
		expect(panelMessageText(s.panel.message, ja)).toBe('ja:people.listError: database is locked');

		s.panel.followLocale('ja');
		s.panel.followLocale('ja');
		expect(s.commands.faceStatus).not.toHaveBeenCalled();
		s.commands.faceStatus.mockResolvedValueOnce(status({ error: 'Could not run face recognition: …' }));
		s.panel.followLocale('en');
		await settle();
		expect(s.commands.faceStatus).toHaveBeenCalledTimes(1);
		expect(s.panel.status.error).toBe('Could not run face recognition: …');
	});

	it('photos that cannot be analysed are a count, their files listed on request and read again as they change', async () => {
		const s = setup();
		await s.panel.start(s.listen);
		await settle();
		const heic = { media_id: 7, path: '/p/a.heic', reason: 'original analysis failed: …' };
		s.commands.listFaceFailures.mockResolvedValue([heic]);
		s.commands.faceStatus.mockResolvedValue(status({ failed: 2 }));
		s.emit('face-progress', status({ failed: 1 }));
		expect(s.panel.status.error).toBeNull();
		expect(s.commands.listFaceFailures).not.toHaveBeenCalled();
		await s.panel.toggleFailures();
		expect(s.panel.failures).toEqual([heic]);
		// A new failure, and a change of language (the reasons are worded by the back end), list them again.
		s.emit('face-progress', status({ failed: 2 }));
		s.emit('face-progress', status({ failed: 2, processed: 3 }));
		s.panel.followLocale('en');
		s.panel.followLocale('ja');
		await settle();
		expect(s.commands.listFaceFailures).toHaveBeenCalledTimes(3);
		await s.panel.toggleFailures();
		expect(s.panel.failures).toEqual([]);
		s.emit('face-progress', status({ failed: 3 }));
		expect(s.commands.listFaceFailures).toHaveBeenCalledTimes(3);
		s.commands.listFaceFailures.mockRejectedValueOnce('database is locked');
		await s.panel.toggleFailures();
		expect(s.message()).toBe('<people.failuresError>: database is locked');
	});

	it('failed loads show their key and the error', async () => {
		const s = setup();
		s.commands.listPeople.mockRejectedValueOnce('database is locked');
		await s.panel.loadPeople();
		expect(s.message()).toBe('<people.listError>: database is locked');
		s.commands.faceStatus.mockRejectedValueOnce('no state');
		await s.panel.loadStatus();
		expect(s.message()).toBe('<people.statusError>: no state');
		s.commands.listFaces.mockRejectedValueOnce(new Error('bad page'));
		await s.panel.openBrowse('all');
		expect(s.message()).toBe('<people.facesError>: bad page');
		expect(s.panel.facesLoading).toBe(false);
	});

	it('more candidates and people show 30 more at a time', () => {
		const s = setup();
		s.panel.showMoreUnnamed();
		s.panel.showMoreNamed();
		s.panel.showMoreNamed();
		expect(s.panel.unnamedLimit).toBe(60);
		expect(s.panel.namedLimit).toBe(90);
	});
});
