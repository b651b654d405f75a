// The page around the program: starts it (sprites.js) on the canvas with its two pictures,
// the demo's or the visitor's, shows its title's count and its end, and checks the pictures a
// visitor chooses with the program's own rules (rules.js) before starting it with them.
'use strict';

// The visitor's pictures, kept for this tab while the page starts again with them: the
// program's file name ("obrazek.bmp", "pozadi.bmp") to the file's bytes in base 64.
const STORE = 'sprites-pictures';
const PICTURES = [
  { name: 'obrazek.bmp', input: 'sprite-file', what: 'sprite' },
  { name: 'pozadi.bmp', input: 'background-file', what: 'background' },
];

const state = document.getElementById('state');
const fps = document.getElementById('fps');
const reasonLine = document.getElementById('reason');

function storedPictures() {
  try {
    return JSON.parse(sessionStorage.getItem(STORE) || '{}');
  } catch (e) {
    return {};
  }
}

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) {
    bytes[i] = binary.charCodeAt(i);
  }
  return bytes;
}

const own = storedPictures();
const ownNames = Object.keys(own);

// The window title is the page's: SDL sets document.title. The count is shown beside the canvas.
new MutationObserver(function () {
  if (/^\d+$/.test(document.title)) {
    fps.textContent = document.title;
  }
}).observe(document.querySelector('title'), { childList: true, characterData: true, subtree: true });

window.addEventListener('error', function (event) {
  state.textContent = 'Error: ' + event.message;
});

// emscripten's settings for the program (sprites.js reads them as it loads).
var Module = {
  canvas: document.getElementById('canvas'),
  // A 2-D canvas drawn by SDL's software renderer: no WebGL needed, and its pixels readable.
  preRun: [function () { Module.ENV.SDL_RENDER_DRIVER = 'software'; }],
  // Once the demo's pictures are in place: the visitor's over them, then main, whose promise
  // brings its exit status when it returns.
  onRuntimeInitialized: function () {
    for (const name of ownNames) {
      Module.FS.writeFile('/' + name, fromBase64(own[name]));
    }
    state.textContent = ownNames.length ? 'Running with your ' + ownNames.join(' and ') + '.' : 'Running.';
    Module.ccall('main', 'number', ['number', 'number'], [0, 0], { async: true }).then(ended, function (error) {
      state.textContent = 'The program failed: ' + error;
    });
  },
  print: function (text) { console.log(text); },
  printErr: function (text) { console.warn(text); },
};

function ended(status) {
  document.body.dataset.exitStatus = String(status);
  state.textContent = status === 0
    ? 'The program ended (exit status 0). Reload the page to start it again.'
    : 'The program stopped with exit status ' + status + ': it could not start with these pictures.';
}

// The rules module, loaded the first time a visitor's picture is checked.
let rules = null;
function loadRules() {
  if (!rules) {
    rules = new Promise(function (resolve, reject) {
      const script = document.createElement('script');
      script.src = 'rules.js';
      script.onload = function () { SpritesRules().then(resolve, reject); };
      script.onerror = function () { reject(new Error('rules.js did not load')); };
      document.head.appendChild(script);
    });
  }
  return rules;
}

async function readChosen(input) {
  const file = input.files[0];
  return file ? { file: file.name, bytes: new Uint8Array(await file.arrayBuffer()) } : null;
}

document.getElementById('pictures').addEventListener('submit', async function (event) {
  event.preventDefault();
  reasonLine.textContent = '';
  const chosen = {};
  for (const picture of PICTURES) {
    const read = await readChosen(document.getElementById(picture.input));
    if (read) {
      chosen[picture.name] = read;
    }
  }
  if (Object.keys(chosen).length === 0) {
    reasonLine.textContent = 'Choose a sprite picture, a background picture or both first.';
    return;
  }
  const check = await loadRules();
  for (const picture of PICTURES) {
    const read = chosen[picture.name];
    if (!read) {
      continue;
    }
    // Checked under the name the program reads it by, as the sprites command names it.
    check.FS.writeFile(picture.name, read.bytes);
    const reason = check.ccall('picture_reason', 'string', ['string'], [picture.name]);
    check.FS.unlink(picture.name);
    if (reason) {
      reasonLine.textContent = 'Your ' + picture.what + ' picture (' + read.file + '): ' + reason;
      return;
    }
  }
  const keep = Object.assign({}, own);
  for (const name of Object.keys(chosen)) {
    keep[name] = toBase64(chosen[name].bytes);
  }
  try {
    sessionStorage.setItem(STORE, JSON.stringify(keep));
  } catch (e) {
    reasonLine.textContent = 'The browser would not keep pictures this large for the page: ' + e.message;
    return;
  }
  location.reload();
});

document.getElementById('demo-pictures').addEventListener('click', function () {
  sessionStorage.removeItem(STORE);
  location.reload();
});

// The program itself, started once the settings above are in place.
const program = document.createElement('script');
program.src = 'sprites.js';
document.body.appendChild(program);
