document.documentElement.dataset.probe = "theme";
