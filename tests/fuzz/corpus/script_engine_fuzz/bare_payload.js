var bare = "script";
document.write("<b>" + bare + "</b>");
